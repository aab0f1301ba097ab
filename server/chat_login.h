// The login request of the connection dialog: logs in, reads the whole
// answer page, takes the ticket and fills the channel list. Runs on the
// dialog's thread and blocks it, dispatching one waiting message per piece.
#ifndef BESEDKA_SERVER_CHAT_LOGIN_H_
#define BESEDKA_SERVER_CHAT_LOGIN_H_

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
  // host is "name[:port]"; pump may be null (nothing to dispatch).
  ChatLogin(std::string host, HttpFactory http, MessagePump* pump = nullptr);
  virtual ~ChatLogin();
  ChatLogin(const ChatLogin&) = delete;
  ChatLogin& operator=(const ChatLogin&) = delete;

  // Returns 1 on success (ticket stored, list filled) and 0 on failure, when
  // password has been overwritten with the error text for the status line.
  // The list is touched only once the URL has opened; a failure keeps the
  // ticket of an earlier success. A page without "ticket=" gives an empty
  // ticket.
  int RequestChannelList(std::string login, std::string& password, ChannelListView& list);

  const std::string& Ticket() const { return m_ticket; }

 private:
  std::string m_ticket;
  std::string m_host;
  HttpFactory m_http;
  MessagePump* m_pump;
};

#endif  // BESEDKA_SERVER_CHAT_LOGIN_H_
