/*
 * Each public method encodes its value in its own way and passes the result to Field, which picks
 * the separator and appends the pair to m_url. Returning the object itself lets calls be chained
 * up to Url.
 */
#include "server/query_url.h"

#include "server/koi8.h"

CQueryUrl::CQueryUrl(std::string_view host, std::string_view path) {
  m_url = "http://";
  m_url += host;
  m_url += path;
}

CQueryUrl& CQueryUrl::Fixed(std::string_view name, std::string_view value) {
  return Field(name, std::string(value));
}

CQueryUrl& CQueryUrl::Escaped(std::string_view name, std::string_view value) {
  return Field(name, PercentEscape(value));
}

CQueryUrl& CQueryUrl::KoiEscaped(std::string_view name, std::string_view win) {
  std::string koi(win);
  // Converted before escaping, because escaped text has no Cyrillic bytes left to convert.
  WinToKoi(koi);
  return Field(name, PercentEscape(koi));
}

CQueryUrl& CQueryUrl::Form(std::string_view name, std::string_view win) {
  return Field(name, FormUrlEncode(win));
}

CQueryUrl& CQueryUrl::Field(std::string_view name, const std::string& written) {
  m_url += m_first ? '?' : '&';
  m_first = false;
  m_url += name;
  m_url += '=';
  m_url += written;
  return *this;
}
