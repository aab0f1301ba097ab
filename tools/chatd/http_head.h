// The head of an HTTP/1.x request, read a piece at a time with every part
// bounded before it is kept: the request line, each header line, all header
// lines together and their number. Pure code, one reader per connection,
// used by one thread at a time.
//
// A head is accepted only when where its request ends is plain: at most one
// Content-Length, of plain decimal digits, and no Transfer-Encoding at all
// (the server implements none). A body is taken only on a POST, and a
// small one. Anything else is refused rather than guessed at, since a
// proxy in front that frames the bytes another way would see a different
// next request than this server does. For the same reason a line holding a
// CR or NUL of its own, and a folded header line, are refused.
#ifndef BESEDKA_TOOLS_CHATD_HTTP_HEAD_H_
#define BESEDKA_TOOLS_CHATD_HTTP_HEAD_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header names and tokens compare without regard to ASCII case.
bool SameToken(std::string_view a, std::string_view b);

struct HttpHeadLimits {
  std::size_t requestLineBytes = 8192;  // with its CRLF; longer: 414
  std::size_t headerLineBytes = 8192;   // with its CRLF; longer: 431
  std::size_t headerBytes = 16384;      // all header lines; more: 431
  std::size_t headerCount = 100;        // more: 431
  std::size_t bodyBytes = 2048;         // of a POST's body (a form); more: 413
};

struct HttpHead {
  std::string method;   // one of the methods HTTP/1.1 defines
  std::string target;   // as sent, query and all
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
  std::size_t bodyLength = 0;  // the body that follows the head (a POST's only)

  // The value of the first header of that name (any case), or "".
  std::string Header(std::string_view name) const;
};

class CHttpHeadReader {
 public:
  explicit CHttpHeadReader(HttpHeadLimits limits = {}) : m_limits(limits) {}

  enum class State { kMore, kDone, kError };
  // Takes bytes up to the end of the head and says how many in *used; the
  // rest belongs to what follows the head. After kDone or kError the reader
  // takes nothing more.
  State Feed(std::string_view data, std::size_t* used);

  State Current() const { return m_state; }
  bool Started() const { return m_started; }
  // For kError: 400 (malformed, framed so that its end is in doubt, or a
  // body on a request other than a POST), 411 (a POST without its length),
  // 413 (a body over bodyBytes), 414 (request line too long) or 431
  // (headers too large or too many).
  int ErrorStatus() const { return m_error; }
  const HttpHead& Head() const { return m_head; }

 private:
  State Fail(int status);
  State EndLine();
  bool ParseRequestLine(std::string_view line);
  bool ParseHeader(std::string_view line);
  int CheckFraming();  // 0, or the status that refuses the head

  HttpHeadLimits m_limits;
  HttpHead m_head;
  std::string m_line;  // the line being read, without its LF
  bool m_started = false;
  bool m_requestLineRead = false;
  std::size_t m_headerBytes = 0;
  State m_state = State::kMore;
  int m_error = 0;
};

#endif  // BESEDKA_TOOLS_CHATD_HTTP_HEAD_H_
