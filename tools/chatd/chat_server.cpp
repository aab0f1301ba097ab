#include "tools/chatd/chat_server.h"

#include <iostream>
#include <map>

#include "engine/cp1251.h"
#include "engine/text.h"
#include "tools/chatd/chat_stream.h"
#include "tools/chatd/net.h"
#include "tools/chatd/pages.h"
#include "tools/chatd/query.h"
#include "tools/chatd/web_page.h"

namespace {

// Streams get this long to write their last piece before Stop closes
// every connection.
constexpr auto kStreamsEndGrace = std::chrono::milliseconds(500);

std::string Value(const QueryPairs& q, std::string_view name) {
  return QueryValue(q, name).value_or(std::string());
}

// For the log: UTF-8, control characters shown as "?".
std::string Shown(const std::string& win) { return WinToUtf8(ReplaceControlBytes(win, '?')); }

std::string Outcome(ChatStatus status) {
  return status == ChatStatus::kOk ? std::string("ok") : Shown(StatusText(status));
}

int HttpStatus(ChatStatus status) {
  switch (status) {
    case ChatStatus::kOk:
    case ChatStatus::kDuplicate: return 200;
    case ChatStatus::kEmpty:
    case ChatStatus::kBadReqnum: return 400;
    case ChatStatus::kAuthFailed:
    case ChatStatus::kBadTicket:
    case ChatStatus::kNotMember: return 403;
    case ChatStatus::kNoChannel:
    case ChatStatus::kNoSuchNick: return 404;
    case ChatStatus::kTooLong: return 413;
    case ChatStatus::kTooFast:
    case ChatStatus::kTooManyAccounts:
    case ChatStatus::kTooManyJoins: return 429;
    case ChatStatus::kTooManyStreams:
    case ChatStatus::kTooManyUserStreams:
    case ChatStatus::kTooManyAddressStreams:
    case ChatStatus::kStopped: return 503;
  }
  return 500;
}

HttpReply Page(int status, const std::string& win) { return HttpReply{status, ToKoi(win), {}}; }

HttpReply Answer(ChatStatus status) { return Page(HttpStatus(status), MessagePage("Besedka", StatusText(status))); }

}  // namespace

CChatServer::CChatServer(ChatServerOptions options)
    : m_options(std::move(options)), m_core(m_options.core) {
  if (!m_options.log) {
    m_options.log = [](const std::string& line) { std::cerr << line << '\n'; };
  }
  HttpFrontOptions front;
  front.host = m_options.host;
  front.port = m_options.port;
  front.headDeadline = m_options.headDeadline;
  front.maxConnections = m_options.maxConnections;
  front.maxConnectionsPerAddress = m_options.maxConnectionsPerAddress;
  front.writeTimeout = m_options.writeTimeout;
  front.sendBufferBytes = m_options.sendBufferBytes;
  front.streamSendBufferBytes = m_options.streamSendBufferBytes;
  m_front = std::make_unique<CHttpFront>(front, [this](const HttpRequest& r) { return Dispatch(r); });
}

CChatServer::~CChatServer() { Stop(); }

void CChatServer::Log(const std::string& line) {
  std::lock_guard lock(m_logMutex);
  m_options.log(line);
}

void CChatServer::StreamStarted() {
  std::lock_guard lock(m_streamsMutex);
  ++m_activeStreams;
}

void CChatServer::StreamFinished() {
  {
    std::lock_guard lock(m_streamsMutex);
    --m_activeStreams;
  }
  m_streamsCv.notify_all();
}

bool CChatServer::Start() {
  // A reader that has gone away must cost a failed write, not the process.
  net::IgnoreBrokenPipe();
  m_started = m_front->Start();
  return m_started;
}

void CChatServer::Stop() {
  if (!m_started || m_stopped) return;
  m_stopped = true;
  m_core.CloseAll();
  {
    // Each stream writes its last piece and ends; a reader that does not
    // read cannot hold the server up for long.
    std::unique_lock lock(m_streamsMutex);
    m_streamsCv.wait_for(lock, kStreamsEndGrace, [this] { return m_activeStreams == 0; });
  }
  m_front->Stop();
}

HttpReply CChatServer::Dispatch(const HttpRequest& request) {
  using Handler = HttpReply (CChatServer::*)(const HttpRequest&);
  static const std::map<std::string, Handler> kHandlers = {
      {"/", &CChatServer::ServeLogin},           {"/pframe", &CChatServer::ServeStream},
      {"/newmsg_t", &CChatServer::ServeSay},     {"/leave", &CChatServer::ServeLeave},
      {"/chat", &CChatServer::ServeChatPage},
  };
  if (request.unread) return ServeNothing(request, request.unread);
  const std::string& method = request.head.method;
  const auto handler = kHandlers.find(request.path);
  // The browser's login form is posted, so its password stays out of the
  // address; every other request is a GET, the client's login included.
  const bool get = method == "GET" || method == "HEAD";
  const bool loginForm = method == "POST" && request.path == "/";
  if ((!get && !loginForm) || handler == kHandlers.end()) return ServeNothing(request, 404);
  return (this->*handler->second)(request);
}

HttpReply CChatServer::ServeLogin(const HttpRequest& request) {
  // The client's login is a GET with the query; the browser's form is
  // posted, its fields in the body, encoded alike.
  const std::string& method = request.head.method;
  const QueryPairs q = ParseTargetQuery(method == "POST" ? "?" + request.body : request.head.target);
  if (!QueryValue(q, "username")) {
    Log(request.remoteAddr + " " + method + " / (login form)");
    return Page(200, LoginFormPage());
  }
  // Login and password arrive in Windows-1251, as typed.
  const std::string nick = Value(q, "username");
  const std::string password = Value(q, "passwd");
  // An account with an empty password is anyone's.
  if (password.empty()) {
    Log(request.remoteAddr + " " + method + " / login user=" + Shown(nick) + " -> refused (empty password)");
    return Page(403, LoginErrorPage(Win("Пароль не может быть пустым.")));
  }
  const auto result = m_core.Login(nick, password, request.remoteAddr);
  Log(request.remoteAddr + " " + method + " / login user=" + Shown(nick) + " -> " +
      (result.status == ChatStatus::kOk ? "ok" : "refused: " + Outcome(result.status)));
  if (result.status != ChatStatus::kOk) {
    return Page(HttpStatus(result.status), LoginErrorPage(StatusText(result.status)));
  }
  return Page(200, ChannelListPage(result.ticket, m_core.Channels()));
}

HttpReply CChatServer::ServeStream(const HttpRequest& request) {
  const QueryPairs q = ParseTargetQuery(request.head.target);
  // The login comes as typed (Windows-1251), the channel form-encoded KOI8-R.
  const std::string nick = Value(q, "username");
  const std::string channel = FromKoi(Value(q, "channel"));
  // Only the head is asked for: no stream is opened for it.
  if (request.head.method == "HEAD") return HttpReply{200, {}, [](HttpStreamSink&) {}};
  auto opened = m_core.OpenStream(nick, Value(q, "ticket"), channel, request.remoteAddr);
  Log(request.remoteAddr + " GET /pframe user=" + Shown(nick) + " channel=" + Shown(channel) + " -> " +
      Outcome(opened.status));
  if (opened.status != ChatStatus::kOk) return Answer(opened.status);
  StreamStarted();
  auto response = std::make_shared<CStreamResponse>(
      std::move(opened.stream), std::move(opened.head),
      StreamPacing{m_options.firstPieceGap, m_options.heartbeat});
  HttpReply reply;
  // A reply that never runs (the head could not be written) still ends the
  // member's stream: the function's last copy ends it.
  auto ender = std::shared_ptr<void>(nullptr, [this, response](void*) {
    m_core.StreamEnded(response->Stream());
    StreamFinished();
  });
  reply.stream = [response, ender](HttpStreamSink& sink) { response->Run(sink); };
  return reply;
}

HttpReply CChatServer::ServeSay(const HttpRequest& request) {
  const QueryPairs q = ParseTargetQuery(request.head.target);
  // Everything here is KOI8-R; the remark is form-encoded.
  const std::string nick = FromKoi(Value(q, "username"));
  const std::string channel = FromKoi(Value(q, "channel"));
  const ChatStatus status = m_core.Post(nick, Value(q, "ticket"), channel, Value(q, "reqnum"),
                                        FromKoi(Value(q, "msgtext")));
  Log(request.remoteAddr + " GET /newmsg_t user=" + Shown(nick) + " channel=" + Shown(channel) + " -> " +
      Outcome(status));
  return Answer(status);
}

HttpReply CChatServer::ServeLeave(const HttpRequest& request) {
  const QueryPairs q = ParseTargetQuery(request.head.target);
  const std::string nick = FromKoi(Value(q, "username"));
  const std::string channel = FromKoi(Value(q, "channel"));
  const ChatStatus status = m_core.Leave(nick, Value(q, "ticket"), channel);
  Log(request.remoteAddr + " GET /leave user=" + Shown(nick) + " channel=" + Shown(channel) + " -> " +
      Outcome(status));
  if (status != ChatStatus::kOk) return Answer(status);
  return Page(200, MessagePage("Besedka", Win("Вы покинули канал.")));
}

// The browser's chat page: the channel comes from a KOI8-R form.
HttpReply CChatServer::ServeChatPage(const HttpRequest& request) {
  const QueryPairs q = ParseTargetQuery(request.head.target);
  const std::string ticket = Value(q, "ticket");
  const std::string channel = FromKoi(Value(q, "channel"));
  const auto nick = m_core.NickOfTicket(ticket);
  ChatStatus status = ChatStatus::kOk;
  if (!nick) {
    status = ChatStatus::kBadTicket;
  } else if (!m_core.HasChannel(channel)) {
    status = ChatStatus::kNoChannel;
  }
  Log(request.remoteAddr + " GET /chat user=" + Shown(nick.value_or("")) + " channel=" + Shown(channel) +
      " -> " + Outcome(status));
  if (status != ChatStatus::kOk) return Answer(status);
  return Page(200, ChatPage(*nick, ticket, channel));
}

// No such page, or a request refused before it was read whole.
HttpReply CChatServer::ServeNothing(const HttpRequest& request, int status) {
  // A remark of a few thousand characters, form-encoded, makes a request
  // line longer than the server reads at all; the writer is told why.
  const char* text = "Запрос не понят.";
  if (status == 404) text = "Нет такой страницы.";
  if (status == 408) text = "Запрос пришёл слишком медленно.";
  if (status == 413) text = "Слишком длинный запрос.";
  if (status == 414) text = "Слишком длинный запрос: сообщение слишком длинное.";
  if (status == 431) text = "Слишком длинные заголовки запроса.";
  const std::string what = request.unread ? std::string("request not read")
                                          : request.remoteAddr + " " + request.head.method + " " +
                                                Shown(request.path);
  Log(what + " -> " + std::to_string(status));
  return Page(status, MessagePage("Besedka", Win(text)));
}
