// CQueryUrl: builds a request URL, "http://" + host + path, then each field
// as "?name=value" for the first and "&name=value" for the rest, in the order
// they are added. Each field says how its value is written, so no value can
// add a field or change the path. Values are Windows-1251.
#ifndef BESEDKA_SERVER_QUERY_URL_H_
#define BESEDKA_SERVER_QUERY_URL_H_

#include <string>
#include <string_view>

class CQueryUrl {
 public:
  // path starts with "/" and holds no query.
  CQueryUrl(std::string_view host, std::string_view path);

  // A value written as it is: only for the program's own constants and
  // numbers, never for anything typed or received.
  CQueryUrl& Fixed(std::string_view name, std::string_view value);
  // The bytes as they are, every one but A-Z a-z 0-9 - . _ ~ as "%XX".
  CQueryUrl& Escaped(std::string_view name, std::string_view value);
  // Converted to KOI8-R first, then escaped as by Escaped.
  CQueryUrl& KoiEscaped(std::string_view name, std::string_view win);
  // The form encoding: KOI8-R, a space as "+", every other byte "%XX".
  CQueryUrl& Form(std::string_view name, std::string_view win);

  const std::string& Url() const { return m_url; }

 private:
  CQueryUrl& Field(std::string_view name, const std::string& written);

  std::string m_url;
  bool m_first = true;
};

#endif  // BESEDKA_SERVER_QUERY_URL_H_
