/*
 * Cuts the bytes of a request head into lines and turns them into an HttpHead or a refusing
 * status. Feed gathers each line in m_line, across calls if need be, and hands it to EndLine at
 * the LF. EndLine takes the first line as the request line, later ones as headers, and an empty
 * one as the end, where CheckFraming decides whether a body follows. A failure goes through Fail,
 * and once the state has left kMore, Feed takes nothing more.
 */
#include "tools/chatd/http_head.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::string_view, 9> kMethods = {"GET",    "HEAD",    "POST",  "PUT",  "DELETE",
                                                       "CONNECT", "OPTIONS", "TRACE", "PATCH"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool SameToken(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y);
         });
}

std::string HttpHead::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (SameToken(n, name)) return v;
  }
  return {};
}

CHttpHeadReader::State CHttpHeadReader::Fail(int status) {
  m_error = status;
  m_line.clear();
  m_line.shrink_to_fit();
  m_state = State::kError;
  return m_state;
}

CHttpHeadReader::State CHttpHeadReader::Feed(std::string_view data, std::size_t* used) {
  *used = 0;
  // With *used already 0, a caller that feeds a finished reader learns that none of its bytes were
  // taken.
  if (m_state != State::kMore) return m_state;
  if (!data.empty()) m_started = true;
  while (*used < data.size()) {
    const std::string_view rest = data.substr(*used);
    const std::size_t lf = rest.find('\n');
    const std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
    // A line is judged with its line end; one still without it needs at
    // least one more byte, so reaching the limit already passes it.
    const std::size_t limit = m_requestLineRead ? m_limits.headerLineBytes : m_limits.requestLineBytes;
    const std::size_t length = m_line.size() + take;
    // With a limit of 8192, a line of 8190 characters plus CRLF passes, while 8192 bytes without
    // an LF fail at once. The check comes before the append, so m_line never outgrows the limit.
    if (length > limit || (lf == std::string_view::npos && length >= limit)) {
      return Fail(m_requestLineRead ? 431 : 414);
    }
    // Only the LF is dropped here. The CR stays for EndLine to check, so a CRLF split between two
    // calls still works.
    m_line.append(rest.data(), lf == std::string_view::npos ? take : lf);
    *used += take;
    if (lf == std::string_view::npos) break;
    // On kDone, *used already counts the LF of the empty line, so the caller's next unread byte is
    // the first of the body or of the next request.
    if (EndLine() != State::kMore) return m_state;
  }
  return m_state;
}

CHttpHeadReader::State CHttpHeadReader::EndLine() {
  if (m_line.empty() || m_line.back() != '\r') return Fail(400);
  m_line.pop_back();
  // A bare CR is a line end to some readers and not to others.
  if (m_line.find_first_of(std::string_view("\r\0", 2)) != std::string::npos) return Fail(400);
  if (!m_requestLineRead) {
    if (!ParseRequestLine(m_line)) return Fail(400);
    m_requestLineRead = true;
  } else if (m_line.empty()) {
    if (const int refused = CheckFraming(); refused != 0) return Fail(refused);
    m_state = State::kDone;
  } else {
    m_headerBytes += m_line.size() + 2;
    // The +2 above restores the stripped CRLF to the count. The number is tested before the header
    // is added, so with a limit of 100 the 101st is refused.
    if (m_headerBytes > m_limits.headerBytes || m_head.headers.size() >= m_limits.headerCount) {
      return Fail(431);
    }
    if (!ParseHeader(m_line)) return Fail(400);
  }
  m_line.clear();
  return m_state;
}

bool CHttpHeadReader::ParseRequestLine(std::string_view line) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const std::size_t second = line.find(' ', first + 1);
  // Exactly two spaces are allowed, so "GET /a b HTTP/1.1" is refused.
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  // Methods are compared with case, unlike header names: "get" is refused.
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) return false;
  if (target.empty() || (version != "HTTP/1.0" && version != "HTTP/1.1")) return false;
  m_head.method = method;
  m_head.target = target;
  m_head.version = version;
  return true;
}

// The line must not be empty, since front() is read unchecked; EndLine takes the empty line for
// the end of the head before it gets here.
bool CHttpHeadReader::ParseHeader(std::string_view line) {
  // A line that continues the one before (obsolete folding).
  if (line.front() == ' ' || line.front() == '\t') return false;
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  // Refuses "Host : x", where a space stands between name and colon.
  if (name.find_first_of(" \t") != std::string_view::npos) return false;
  m_head.headers.emplace_back(std::string(name), std::string(Trimmed(line.substr(colon + 1))));
  return true;
}

int CHttpHeadReader::CheckFraming() {
  constexpr std::size_t kMaxDigits = 18;  // any length this server takes fits far below
  int lengths = 0;
  std::size_t length = 0;
  for (const auto& [name, value] : m_head.headers) {
    if (SameToken(name, "Transfer-Encoding")) return 400;
    if (!SameToken(name, "Content-Length")) continue;
    // Plain decimal digits: no sign, no list, no other base.
    if (++lengths > 1 || value.empty() || value.size() > kMaxDigits ||
        value.find_first_not_of("0123456789") != std::string::npos) {
      return 400;
    }
    // At most 18 digits have passed the check above, so the value fits in 64 bits and stoull
    // cannot throw.
    length = std::stoull(value);
  }
  if (m_head.method == "POST" && lengths == 0) return 411;
  // An explicit length of 0 is accepted on any method. Past this line, "Content-Length: 5" gives
  // 400 on a GET, and 2049 on a POST gives 413 under the default limit.
  if (length == 0) return 0;
  if (m_head.method != "POST") return 400;
  if (length > m_limits.bodyBytes) return 413;
  m_head.bodyLength = length;
  return 0;
}
