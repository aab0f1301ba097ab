// The wire form of the chat server's answers: pure functions for the HTTP
// front.
#ifndef BESEDKA_TOOLS_CHATD_HTTP_ANSWER_H_
#define BESEDKA_TOOLS_CHATD_HTTP_ANSWER_H_

#include <cstddef>
#include <string>

// How the answer to one request is framed.
struct HttpAnswerForm {
  int status = 200;
  bool headOnly = false;  // a HEAD request: the head alone
  bool closing = false;   // the connection closes after this answer
  bool stream = false;    // no length: the body ends when the connection does
  std::size_t length = 0;  // of the body, unless stream
  long keepAliveSeconds = 2;
  int keepAliveRequests = 5;
  std::string contentType = {};  // empty: an HTML page in KOI8-R
};

// The status line and headers, through the empty line that ends them. A
// body is an HTML page in KOI8-R unless the form names another type.
std::string AnswerHead(const HttpAnswerForm& form);

// "OK", "Not Found", ...; "Internal Server Error" for a status not used here.
const char* StatusReason(int status);

#endif  // BESEDKA_TOOLS_CHATD_HTTP_ANSWER_H_
