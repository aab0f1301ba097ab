// besedka-kb serve: the workbench's page and its requests on the chat
// server's HTTP front, and the command that runs them until it is stopped.
//
// The page is one self-contained HTML document (its script and style
// inline); it asks for data with small requests that answer JSON:
//   GET  /                       the page
//   GET  /api/list?q=TEXT&from=N  records that hold TEXT, a page at a time
//   GET  /api/record?n=N          record N's lines, to edit
//   POST /api/save                n, revision, text: the record's new lines
//   POST /api/explain             remark: the answer and the scores behind it
// Requests must name the address listened on as their Host, and a POST that
// says where it comes from (Origin) must come from this page, so that no
// other site the browser visits can edit the file.
#ifndef BESEDKA_TOOLS_KB_KB_WORKBENCH_PAGE_H_
#define BESEDKA_TOOLS_KB_KB_WORKBENCH_PAGE_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/chatd/http_front.h"
#include "tools/kb/kb_commands.h"
#include "tools/kb/kb_workbench.h"

struct WorkbenchServerOptions {
  std::string host = "127.0.0.1";
  int port = 8632;  // 0: any free port
  // A POST's body: the form of one edited record, each byte of which takes
  // at most 3 once form-encoded, and the few fields beside it.
  std::size_t bodyBytes = 3 * WorkbenchLimits{}.recordBytes + 4096;
  // A request's head and body must arrive whole this soon.
  std::chrono::milliseconds headDeadline{5000};
  // One line per save; default: none.
  std::function<void(const std::string&)> log;
};

class CWorkbenchServer {
 public:
  CWorkbenchServer(CWorkbench& bench, WorkbenchServerOptions options);
  ~CWorkbenchServer();  // Stop()
  CWorkbenchServer(const CWorkbenchServer&) = delete;
  CWorkbenchServer& operator=(const CWorkbenchServer&) = delete;

  bool Start();  // false when the address cannot be bound
  int Port() const { return m_front->Port(); }
  void Stop();

 private:
  HttpReply Dispatch(const HttpRequest& request);
  bool FromThisPage(const HttpRequest& request) const;

  CWorkbench& m_bench;
  WorkbenchServerOptions m_options;
  std::unique_ptr<CHttpFront> m_front;
};

// The page itself, for tests: the source's name escaped into it.
std::string WorkbenchPage(const std::string& sourceName);

// besedka-kb serve SOURCE [--log LOG --login NAME [--answer-all on|off]]
// [--filter] [--listen HOST:PORT]: serves until SIGINT or SIGTERM (Ctrl-C
// on Windows). args[0] is "serve".
int RunServe(const std::vector<std::string>& args, KbToolIo& io);

#endif  // BESEDKA_TOOLS_KB_KB_WORKBENCH_PAGE_H_
