/*
 * Builds the status line and headers of an answer as one string from the form alone, taking the
 * reason phrase from the status; the caller appends any body and does the sending.
 */
#include "tools/chatd/http_answer.h"

const char* StatusReason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
  }
  // A 500 lands here too, as does an unlisted status, which keeps its own number: 418 gives "418
  // Internal Server Error".
  return "Internal Server Error";
}

// Headers in the order of their names; a stream says it closes even when
// the connection would otherwise have been kept.
std::string AnswerHead(const HttpAnswerForm& form) {
  std::string head = "HTTP/1.1 " + std::to_string(form.status) + " " + StatusReason(form.status) + "\r\n";
  if (form.headOnly) head += "Accept-Ranges: bytes\r\n";
  if (form.closing || form.stream) head += "Connection: close\r\n";
  // For a HEAD request this still counts the body that is left out; on a kept connection the
  // client needs it to find where the answer ends.
  if (!form.stream) head += "Content-Length: " + std::to_string(form.length) + "\r\n";
  head += "Content-Type: " + (form.contentType.empty() ? std::string("text/html; charset=koi8-r") : form.contentType) +
          "\r\n";
  if (!form.closing) {
    head += "Keep-Alive: timeout=" + std::to_string(form.keepAliveSeconds) +
            ", max=" + std::to_string(form.keepAliveRequests) + "\r\n";
  }
  return head + "\r\n";
}
