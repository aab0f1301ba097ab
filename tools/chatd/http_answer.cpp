#include "tools/chatd/http_answer.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char* StatusReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
  }
  return "Internal Server Error";
}

// Headers in the order of their names; a stream says it closes even when
// the connection would otherwise have been kept.
std::string AnswerHead(const HttpAnswerForm& form) {
  std::string head = "HTTP/1.1 " + std::to_string(form.status) + " " + StatusReason(form.status) + "\r\n";
  if (form.headOnly) head += "Accept-Ranges: bytes\r\n";
  if (form.closing || form.stream) head += "Connection: close\r\n";
  if (!form.stream) head += "Content-Length: " + std::to_string(form.length) + "\r\n";
  head += "Content-Type: text/html; charset=koi8-r\r\n";
  if (!form.closing) {
    head += "Keep-Alive: timeout=" + std::to_string(form.keepAliveSeconds) +
            ", max=" + std::to_string(form.keepAliveRequests) + "\r\n";
  }
  return head + "\r\n";
}

std::string DecodedPath(std::string_view target) {
  target = target.substr(0, target.find('?'));
  std::string path;
  for (std::size_t i = 0; i < target.size(); ++i) {
    const int hi = target[i] == '%' && i + 2 < target.size() ? HexDigit(target[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigit(target[i + 2]) : -1;
    if (lo >= 0) {
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
}
