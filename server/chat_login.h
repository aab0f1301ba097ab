// The login request of the connection dialog: logs in, reads the whole
// answer page, takes the ticket and fills the channel list. Runs on the
// thread that calls it and blocks it, dispatching one waiting message per
// piece; Abort, from any thread, ends it.
#ifndef BESEDKA_SERVER_CHAT_LOGIN_H_
#define BESEDKA_SERVER_CHAT_LOGIN_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "server/http_get.h"

// The channel list box, as the login request sees it.
class ChannelListView {
 public:
  virtual ~ChannelListView() = default;
  virtual void Clear() = 0;
  virtual void Add(const std::string& win) = 0;  // appends an entry at the end
};

// Takes one waiting window message off the queue and dispatches it, if any.
class MessagePump {
 public:
  virtual ~MessagePump() = default;
  virtual void PumpOne() = 0;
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

  // host is "name[:port]"; pump may be null (nothing to dispatch).
  ChatLogin(std::string host, HttpFactory http, MessagePump* pump = nullptr);
  virtual ~ChatLogin();
  ChatLogin(const ChatLogin&) = delete;
  ChatLogin& operator=(const ChatLogin&) = delete;

  // Returns 1 on success (ticket stored, list filled) and 0 on failure, when
  // password has been overwritten with the error text for the status line.
  // The list is touched only once the URL has opened; a failure keeps the
  // ticket of an earlier success. A page without "ticket=" gives an empty
  // ticket. The transfers' own deadlines bound how long it waits; an aborted
  // request fails with the connection failure text.
  int RequestChannelList(std::string login, std::string& password, ChannelListView& list);

  // May be called from any thread at any time, also from the pump during a
  // request: the request under way ends within a second, and every later
  // one fails at once (a login being given up is not started again).
  void Abort();

  const std::string& Ticket() const { return m_ticket; }

 private:
  // Makes the transfer of one request and registers it for Abort; null when
  // the login has been aborted or no transfer can be made.
  std::unique_ptr<HttpGet> StartTransfer();
  void EndTransfer(std::unique_ptr<HttpGet> http);
  bool Aborted();

  std::string m_ticket;
  std::string m_host;
  HttpFactory m_http;
  MessagePump* m_pump;
  std::mutex m_abortMutex;
  bool m_aborted = false;             // Guarded by m_abortMutex.
  HttpGet* m_current = nullptr;       // Guarded by m_abortMutex.
};

#endif  // BESEDKA_SERVER_CHAT_LOGIN_H_
