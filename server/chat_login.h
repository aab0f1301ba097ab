// The login request of the connection dialog and the bot: logs in, reads the
// whole answer page and cuts the ticket and the channel names out of it.
// Runs on the thread that calls it and blocks it; Abort, from any thread,
// ends it.
#ifndef BESEDKA_SERVER_CHAT_LOGIN_H_
#define BESEDKA_SERVER_CHAT_LOGIN_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_get.h"

// What a login request gives back.
struct LoginResult {
  bool ok = false;
  std::string ticket;                 // ok: cut from the page; empty when the page has none
  std::vector<std::string> channels;  // ok: the channel names in page order
  std::string error;                  // not ok: the text for the status line
};

// "http://" + host + "/?username=" + login + "&passwd=" + password, both
// values percent-escaped byte by byte as typed (Windows-1251).
std::string ComposeLoginUrl(std::string_view host, std::string_view login, std::string_view password);

class ChatLogin {
 public:
  // The page is read until it ends, a piece of 20024 bytes or more has been
  // read, or this much has arrived; what has arrived is then judged. Real
  // pages are a few kilobytes; the cap keeps a server that trickles a page
  // without end from filling the memory.
  static constexpr std::size_t kMaxPageBytes = 1 << 20;

  // host is "name[:port]".
  ChatLogin(std::string host, HttpFactory http);
  virtual ~ChatLogin();
  ChatLogin(const ChatLogin&) = delete;
  ChatLogin& operator=(const ChatLogin&) = delete;

  // Logs in with login and password (Windows-1251, sent as typed). A failure
  // carries one of the dialog's error texts; an aborted request fails with
  // the connection failure text. A page without "ticket=" gives an empty
  // ticket. opened, if given, is called on this thread once the URL has
  // opened, before the page is read (the dialog shows then that the list is
  // on its way). The transfers' own deadlines bound how long it waits.
  LoginResult RequestChannelList(std::string_view login, std::string_view password,
                                 const std::function<void()>& opened = {});

  // May be called from any thread at any time, also from opened during a
  // request: the request under way ends within a second, and every later
  // one fails at once (a login being given up is not started again).
  void Abort();

 private:
  // Makes the transfer of one request and registers it for Abort; null when
  // the login has been aborted or no transfer can be made.
  std::unique_ptr<HttpGet> StartTransfer();
  void EndTransfer(std::unique_ptr<HttpGet> http);
  bool Aborted();

  std::string m_host;
  HttpFactory m_http;
  std::mutex m_abortMutex;
  bool m_aborted = false;             // Guarded by m_abortMutex.
  HttpGet* m_current = nullptr;       // Guarded by m_abortMutex.
};

#endif  // BESEDKA_SERVER_CHAT_LOGIN_H_
