#include "tools/chatd/chat_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <csignal>
#include <iostream>

#include "engine/cp1251.h"
#include "server/koi8.h"
#include "tools/chatd/pages.h"
#include "tools/chatd/query.h"
#include "tools/chatd/web_page.h"

namespace {

constexpr const char* kHtml = "text/html; charset=koi8-r";
constexpr int kSpareThreads = 32;  // for requests other than streams
constexpr auto kPollInterval = std::chrono::milliseconds(250);
constexpr std::size_t kSliceBytes = 4096;
constexpr auto kSlicePause = std::chrono::milliseconds(25);

// Takes whole fragments (each ends in a newline) from the front of pending,
// at most kSliceBytes of them unless the first alone is longer.
std::string TakeSlice(std::string& pending) {
  std::size_t end = pending.find('\n');
  end = end == std::string::npos ? pending.size() : end + 1;
  while (end < pending.size()) {
    std::size_t next = pending.find('\n', end);
    next = next == std::string::npos ? pending.size() : next + 1;
    if (next > kSliceBytes) break;
    end = next;
  }
  std::string slice = pending.substr(0, end);
  pending.erase(0, end);
  return slice;
}

std::string Koi(std::string win) {
  WinToKoi(win);
  return win;
}

std::string FromKoi(std::string koi) {
  KoiToWin(koi);
  return koi;
}

std::string Value(const QueryPairs& q, std::string_view name) {
  return QueryValue(q, name).value_or(std::string());
}

// For the log: UTF-8, control characters shown as "?".
std::string Shown(const std::string& win) {
  std::string text = win;
  for (char& c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '?';
  }
  return WinToUtf8(text);
}

std::string Outcome(ChatStatus status) {
  return status == ChatStatus::kOk ? std::string("ok") : Shown(StatusText(status));
}

int HttpStatus(ChatStatus status) {
  switch (status) {
    case ChatStatus::kOk:
    case ChatStatus::kDuplicate: return 200;
    case ChatStatus::kEmpty: return 400;
    case ChatStatus::kAuthFailed:
    case ChatStatus::kBadTicket:
    case ChatStatus::kNotMember: return 403;
    case ChatStatus::kNoChannel:
    case ChatStatus::kNoSuchNick: return 404;
    case ChatStatus::kTooLong: return 413;
    case ChatStatus::kTooFast: return 429;
    case ChatStatus::kTooManyStreams:
    case ChatStatus::kTooManyUserStreams:
    case ChatStatus::kStopped: return 503;
  }
  return 500;
}

void Answer(httplib::Response& res, ChatStatus status) {
  res.status = HttpStatus(status);
  res.set_content(Koi(MessagePage("Besedka", StatusText(status))), kHtml);
}

}  // namespace

CChatServer::CChatServer(ChatServerOptions options)
    : m_options(std::move(options)), m_core(m_options.core),
      m_server(std::make_unique<httplib::Server>()) {
  if (!m_options.log) {
    m_options.log = [](const std::string& line) { std::cerr << line << '\n'; };
  }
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
  std::signal(SIGPIPE, SIG_IGN);
  const std::size_t threads = m_options.core.limits.maxStreams + kSpareThreads;
  m_server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  m_server->set_keep_alive_timeout(2);
  m_server->set_write_timeout(m_options.writeTimeout.count());
  const int sendBuffer = m_options.sendBufferBytes;
  m_server->set_socket_options([this, sendBuffer](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (sendBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    m_listenFd = fd;
  });
  Route();
  if (m_options.port == 0) {
    m_port = m_server->bind_to_any_port(m_options.host);
    if (m_port <= 0) return false;
  } else {
    if (!m_server->bind_to_port(m_options.host, m_options.port)) return false;
    m_port = m_options.port;
  }
  // The library listens with a backlog of 5; many clients at once need more.
  if (m_listenFd >= 0) ::listen(m_listenFd, 1024);
  m_listening = true;
  m_thread = std::thread([this] {
    m_server->listen_after_bind();
    m_listening = false;
  });
  return true;
}

void CChatServer::Stop() {
  if (!m_thread.joinable() || m_stopping.exchange(true)) return;
  m_core.CloseAll();
  {
    // Each stream writes its last piece and ends; a reader that does not
    // read cannot hold the server up for long.
    std::unique_lock lock(m_streamsMutex);
    m_streamsCv.wait_for(lock, std::chrono::seconds(3), [this] { return m_activeStreams == 0; });
  }
  // stop() does nothing until the listening loop runs.
  while (m_listening && !m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  m_server->stop();
  m_thread.join();
}

void CChatServer::Route() {
  using httplib::Request;
  using httplib::Response;

  m_server->Get("/", [this](const Request& req, Response& res) {
    const QueryPairs q = ParseTargetQuery(req.target);
    if (!QueryValue(q, "username")) {
      res.set_content(Koi(LoginFormPage()), kHtml);
      Log(req.remote_addr + " GET / (login form)");
      return;
    }
    // Login and password arrive in Windows-1251, as typed.
    const std::string nick = Value(q, "username");
    const auto result = m_core.Login(nick, Value(q, "passwd"));
    if (result.status != ChatStatus::kOk) {
      res.status = 403;
      res.set_content(Koi(LoginErrorPage(StatusText(result.status))), kHtml);
    } else {
      res.set_content(Koi(ChannelListPage(result.ticket, m_core.Channels())), kHtml);
    }
    Log(req.remote_addr + " GET / login user=" + Shown(nick) + " -> " +
        (result.status == ChatStatus::kOk ? "ok" : "refused"));
  });

  m_server->Get("/pframe", [this](const Request& req, Response& res) {
    const QueryPairs q = ParseTargetQuery(req.target);
    // The login comes as typed (Windows-1251), the channel form-encoded KOI8-R.
    const std::string nick = Value(q, "username");
    const std::string channel = FromKoi(Value(q, "channel"));
    auto opened = m_core.OpenStream(nick, Value(q, "ticket"), channel);
    Log(req.remote_addr + " GET /pframe user=" + Shown(nick) + " channel=" + Shown(channel) +
        " -> " + Outcome(opened.status));
    if (opened.status != ChatStatus::kOk) {
      res.status = HttpStatus(opened.status);
      res.set_content(Koi(MessagePage("Besedka", StatusText(opened.status))), kHtml);
      return;
    }
    // The library would compress the stream for a browser that accepts gzip,
    // and the compressor would hold fragments back until it has enough. The
    // request object is the library's own non-const one, handed over const.
    const_cast<Request&>(req).headers.erase("Accept-Encoding");
    // The stream's end is the end of the connection (no chunked coding):
    // the library's chunked end marker is a lazily built static, which
    // ThreadSanitizer cannot see initialised safely in the uninstrumented
    // library.
    StreamStarted();
    struct State {
      std::shared_ptr<CChatStream> stream;
      std::string head;
      bool headSent = false;
      std::string pending;  // taken from the stream, not yet written
      std::chrono::steady_clock::time_point lastWrite;
    };
    res.set_header("Connection", "close");
    auto state = std::make_shared<State>();
    state->stream = opened.stream;
    state->head = std::move(opened.head);
    res.set_content_provider(
        kHtml,
        [this, state](std::size_t, httplib::DataSink& sink) {
          if (!state->headSent) {
            state->headSent = true;
            state->lastWrite = std::chrono::steady_clock::now();
            if (!sink.write(state->head.data(), state->head.size())) return false;
            std::this_thread::sleep_for(m_options.firstPieceGap);
            return true;
          }
          if (state->pending.empty()) {
            CChatStream::Batch batch = state->stream->Wait(kPollInterval);
            state->pending = std::move(batch.data);
            if (state->pending.empty() && batch.closed) {
              if (!batch.tail.empty()) sink.write(batch.tail.data(), batch.tail.size());
              // Everything is written; ending the provider here closes the
              // connection at once, which ends the body for the reader.
              // (sink.done() would leave it open until the keep-alive
              // time-out.)
              return false;
            }
          }
          if (!state->pending.empty()) {
            // The chat client ends its stream on a piece of 20024 bytes or
            // more, so a burst goes out in slices with a pause between them.
            const std::string slice = TakeSlice(state->pending);
            if (!sink.write(slice.data(), slice.size())) return false;
            state->lastWrite = std::chrono::steady_clock::now();
            if (!state->pending.empty()) std::this_thread::sleep_for(kSlicePause);
            return true;
          }
          if (std::chrono::steady_clock::now() - state->lastWrite >= m_options.heartbeat) {
            if (!sink.write("\n", 1)) return false;
            state->lastWrite = std::chrono::steady_clock::now();
          }
          return true;
        },
        [this, state](bool) {
          m_core.StreamEnded(state->stream);
          StreamFinished();
        });
  });

  m_server->Get("/newmsg_t", [this](const Request& req, Response& res) {
    const QueryPairs q = ParseTargetQuery(req.target);
    // Everything here is KOI8-R; the remark is form-encoded.
    const std::string nick = FromKoi(Value(q, "username"));
    const std::string channel = FromKoi(Value(q, "channel"));
    const ChatStatus status = m_core.Post(nick, Value(q, "ticket"), channel, Value(q, "reqnum"),
                                          FromKoi(Value(q, "msgtext")));
    Answer(res, status);
    Log(req.remote_addr + " GET /newmsg_t user=" + Shown(nick) + " channel=" + Shown(channel) +
        " -> " + Outcome(status));
  });

  m_server->Get("/leave", [this](const Request& req, Response& res) {
    const QueryPairs q = ParseTargetQuery(req.target);
    const std::string nick = FromKoi(Value(q, "username"));
    const std::string channel = FromKoi(Value(q, "channel"));
    const ChatStatus status = m_core.Leave(nick, Value(q, "ticket"), channel);
    res.status = HttpStatus(status);
    res.set_content(Koi(MessagePage("Besedka", status == ChatStatus::kOk
                                                   ? Win("Вы покинули канал.")
                                                   : StatusText(status))),
                    kHtml);
    Log(req.remote_addr + " GET /leave user=" + Shown(nick) + " channel=" + Shown(channel) +
        " -> " + Outcome(status));
  });

  // The browser's chat page: the channel comes from a KOI8-R form.
  m_server->Get("/chat", [this](const Request& req, Response& res) {
    const QueryPairs q = ParseTargetQuery(req.target);
    const std::string ticket = Value(q, "ticket");
    const std::string channel = FromKoi(Value(q, "channel"));
    const auto nick = m_core.NickOfTicket(ticket);
    ChatStatus status = ChatStatus::kOk;
    if (!nick) {
      status = ChatStatus::kBadTicket;
    } else if (!m_core.HasChannel(channel)) {
      status = ChatStatus::kNoChannel;
    }
    Log(req.remote_addr + " GET /chat user=" + Shown(nick.value_or("")) + " channel=" +
        Shown(channel) + " -> " + Outcome(status));
    if (status != ChatStatus::kOk) {
      res.status = HttpStatus(status);
      res.set_content(Koi(MessagePage("Besedka", StatusText(status))), kHtml);
      return;
    }
    res.set_content(Koi(ChatPage(*nick, ticket, channel)), kHtml);
  });

  m_server->set_error_handler(httplib::Server::HandlerWithResponse([this](const Request& req, Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    // The library answers a request line longer than it takes (a remark of a
    // few thousand characters, form-encoded) before any handler sees it.
    const char* text = "Запрос не понят.";
    if (res.status == 404) text = "Нет такой страницы.";
    if (res.status == 414) text = "Слишком длинный запрос: сообщение слишком длинное.";
    res.set_content(Koi(MessagePage("Besedka", Win(text))), kHtml);
    const std::string request = req.method.empty()
                                    ? std::string("request not read")
                                    : req.remote_addr + " " + req.method + " " + Shown(req.path);
    Log(request + " -> " + std::to_string(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
}
