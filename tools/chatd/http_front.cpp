#include "tools/chatd/http_front.h"

#include <algorithm>

#include "tools/chatd/http_answer.h"
#include "tools/chatd/query.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBytes = 4096;
constexpr int kAcceptsPerRound = 64;
constexpr auto kLongestPoll = std::chrono::milliseconds(1000);
// Freed head buffers are handed back to the system once this much has
// been released, so memory returns to its baseline after a flood.
constexpr std::size_t kTrimBytes = 1 << 20;
// After refusing a request, what the client still sends is read and thrown
// away for a moment, so that it gets the answer instead of a reset.
constexpr auto kLinger = std::chrono::milliseconds(250);
constexpr std::size_t kLingerBytes = 64 * 1024;
// Out of descriptors with nothing to drop: accepting waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Writes all of data to a non-blocking socket, waiting at most timeout for
// each part the reader takes.
bool WriteAll(net::Socket socket, std::string_view data, std::chrono::milliseconds timeout) {
  std::vector<net::PollItem> wait;
  while (!data.empty()) {
    const long n = net::Send(socket, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == net::kFailed) return false;
    wait.assign({net::PollItem{socket, net::kPollOut, 0}});
    if (!net::Poll(wait, static_cast<int>(timeout.count())) || wait[0].revents == 0 ||
        (wait[0].revents & net::kPollError) != 0) {
      return false;
    }
  }
  return true;
}

class SocketSink : public HttpStreamSink {
 public:
  SocketSink(net::Socket socket, std::chrono::milliseconds timeout) : m_socket(socket), m_timeout(timeout) {}
  bool Write(std::string_view data) override { return WriteAll(m_socket, data, m_timeout); }

 private:
  net::Socket m_socket;
  std::chrono::milliseconds m_timeout;
};

}  // namespace

struct CHttpFront::Connection {
  Connection(net::Socket f, std::string a, const HttpHeadLimits& limits)
      : fd(f), address(std::move(a)), reader(limits) {}
  net::Socket fd;  // net::kNoSocket once closed
  std::string address;
  CHttpHeadReader reader;
  std::string leftover;  // read past the head (and body): the start of the next request
  std::string body;      // of a POST, while it arrives
  Clock::time_point deadline;
  std::size_t bytesRead = 0;
  int served = 0;
  int unread = 0;
  bool stream = false;
  bool draining = false;  // answered and refused: what still comes is thrown away
};

CHttpFront::CHttpFront(HttpFrontOptions options, Handler handler)
    : m_options(std::move(options)), m_handler(std::move(handler)) {}

CHttpFront::~CHttpFront() { Stop(); }

bool CHttpFront::Start() {
  // A server with many clients needs more descriptors than a shell's default.
  net::RaiseDescriptorLimit();
  m_listenFd = net::Listen(m_options.host, m_options.port, m_options.sendBufferBytes, &m_port);
  if (m_listenFd == net::kNoSocket) return false;
  m_wake = std::make_unique<net::CWakeSignal>();
  if (m_wake->ReadSocket() == net::kNoSocket) {
    net::Close(m_listenFd);
    m_listenFd = net::kNoSocket;
    return false;
  }
  m_lastTrim = Clock::now();
  m_poller = std::thread([this] { PollLoop(); });
  for (std::size_t i = 0; i < m_options.workers; ++i) m_workers.emplace_back([this] { WorkLoop(); });
  return true;
}

void CHttpFront::Stop() {
  if (!m_poller.joinable() || m_stopping.exchange(true)) return;
  Wake();
  {
    std::lock_guard lock(m_mutex);
    for (const net::Socket socket : m_busy) net::Shutdown(socket, net::ShutdownHow::kBoth);
  }
  m_workCv.notify_all();
  m_poller.join();
  for (auto& w : m_workers) w.join();
  std::list<StreamThread> streams;
  {
    std::lock_guard lock(m_mutex);
    streams.swap(m_streamThreads);
  }
  for (auto& s : streams) s.thread.join();
  DropAll();
  net::Close(m_listenFd);
  m_wake.reset();
}

std::size_t CHttpFront::OpenConnections() const {
  std::lock_guard lock(m_mutex);
  return m_requestConnections + m_streams;
}

std::size_t CHttpFront::OpenStreams() const {
  std::lock_guard lock(m_mutex);
  return m_streams;
}

void CHttpFront::Wake() { m_wake->Notify(); }

void CHttpFront::PollLoop() {
  std::vector<net::PollItem> fds;
  std::vector<std::list<ConnectionPtr>::iterator> polled;
  while (!m_stopping) {
    const short accepting = Clock::now() < m_acceptPausedUntil ? 0 : net::kPollIn;
    fds.assign({net::PollItem{m_wake->ReadSocket(), net::kPollIn, 0}, net::PollItem{m_listenFd, accepting, 0}});
    polled.clear();
    Clock::time_point next = Clock::now() + kLongestPoll;
    for (auto it = m_reading.begin(); it != m_reading.end(); ++it) {
      fds.push_back(net::PollItem{(*it)->fd, net::kPollIn, 0});
      polled.push_back(it);
      next = std::min(next, (*it)->deadline);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    if (!net::Poll(fds, static_cast<int>(std::max<long>(0, wait.count())))) break;
    if (m_stopping) break;
    if (fds[0].revents != 0) m_wake->Clear();
    // Read before accepting, so that a full cap drops only connections that
    // have had their turn.
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (fds[i + 2].revents == 0) continue;
      ReadFrom(**polled[i]);
      Settle(polled[i]);
    }
    TakeReturned();
    if (fds[1].revents != 0) AcceptAll();
    ExpireHeads(Clock::now());
    ReleaseMemory();
  }
  DropAll();
}

void CHttpFront::DropAll() {
  std::deque<ConnectionPtr> back;
  {
    std::lock_guard lock(m_mutex);
    back.swap(m_returned);
  }
  for (auto& c : back) Close(std::move(c));
  for (auto& c : m_reading) Close(std::move(c));
  m_reading.clear();
}

void CHttpFront::AcceptAll() {
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    net::Socket socket = net::kNoSocket;
    std::string address;
    const net::AcceptResult accepted = net::Accept(m_listenFd, &socket, &address);
    if (accepted != net::AcceptResult::kAccepted) {
      // Out of descriptors: make room from the oldest unfinished head; the
      // client waits in the backlog meanwhile.
      if (accepted == net::AcceptResult::kOutOfDescriptors) {
        if (Evict(nullptr)) continue;
        m_acceptPausedUntil = Clock::now() + kAcceptPause;
      }
      return;
    }
    auto c = std::make_unique<Connection>(socket, std::move(address), m_options.headLimits);
    c->deadline = Clock::now() + m_options.headDeadline;
    Admit(std::move(c));
  }
}

void CHttpFront::Admit(ConnectionPtr connection) {
  std::size_t fromAddress = 0;
  for (const auto& c : m_reading) fromAddress += c->address == connection->address;
  if (fromAddress >= m_options.maxConnectionsPerAddress) Evict(&connection->address);
  bool full = false;
  {
    std::lock_guard lock(m_mutex);
    full = m_requestConnections >= m_options.maxConnections;
  }
  if (full && !Evict(nullptr)) {
    net::Close(connection->fd);
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    ++m_requestConnections;
  }
  m_reading.push_back(std::move(connection));
  // The request usually came with the connection: read it now.
  const auto last = std::prev(m_reading.end());
  ReadFrom(**last);
  Settle(last);
}

void CHttpFront::Settle(std::list<ConnectionPtr>::iterator it) {
  const Connection& c = **it;
  if (c.fd != net::kNoSocket &&
      (c.draining || c.reader.Current() == CHttpHeadReader::State::kMore || BodyPending(c))) {
    return;
  }
  ConnectionPtr taken = std::move(*it);
  m_reading.erase(it);
  if (taken->fd == net::kNoSocket) {
    Drop(std::move(taken));
  } else {
    Dispatch(std::move(taken));
  }
}

// Drops the oldest connection still reading its head, from that address or
// from any; false when there is none.
bool CHttpFront::Evict(const std::string* address) {
  for (auto it = m_reading.begin(); it != m_reading.end(); ++it) {
    if (address && (*it)->address != *address) continue;
    ConnectionPtr c = std::move(*it);
    m_reading.erase(it);
    Drop(std::move(c));
    return true;
  }
  return false;
}

// Reads what has arrived into the head; a connection that has closed or
// failed gets fd net::kNoSocket here (after its close).
void CHttpFront::ReadFrom(Connection& c) {
  if (c.draining) {
    Drain(c);
    return;
  }
  auto feed = [&c, this](std::string_view data) {
    const bool started = c.reader.Started();
    std::size_t used = 0;
    c.reader.Feed(data, &used);
    if (!started && c.reader.Started()) c.deadline = Clock::now() + m_options.headDeadline;
    if (c.reader.Current() == CHttpHeadReader::State::kDone) {
      c.leftover.assign(data.substr(used));
      TakeBody(c);
    }
  };
  if (!c.leftover.empty()) {
    const std::string pending = std::move(c.leftover);
    c.leftover.clear();
    feed(pending);
    if (c.reader.Current() != CHttpHeadReader::State::kMore) return;
  }
  char buffer[kReadBytes];
  const long n = net::Recv(c.fd, buffer, sizeof buffer);
  if (n == net::kWouldBlock) return;
  if (n <= 0) {
    net::Close(c.fd);
    c.fd = net::kNoSocket;
    return;
  }
  c.bytesRead += static_cast<std::size_t>(n);
  if (BodyPending(c)) {
    c.leftover.append(buffer, static_cast<std::size_t>(n));
    TakeBody(c);
    return;
  }
  feed(std::string_view(buffer, static_cast<std::size_t>(n)));
}

bool CHttpFront::BodyPending(const Connection& c) {
  return c.reader.Current() == CHttpHeadReader::State::kDone && c.body.size() < c.reader.Head().bodyLength;
}

void CHttpFront::TakeBody(Connection& c) {
  if (!BodyPending(c)) return;
  const std::size_t take = std::min(c.reader.Head().bodyLength - c.body.size(), c.leftover.size());
  c.body.append(c.leftover, 0, take);
  c.leftover.erase(0, take);
}

// Reads and throws away what a refused client still sends, closing the
// connection at its end or past kLingerBytes.
void CHttpFront::Drain(Connection& c) {
  char buffer[kReadBytes];
  const long n = net::Recv(c.fd, buffer, sizeof buffer);
  if (n == net::kWouldBlock) return;
  c.bytesRead += n > 0 ? static_cast<std::size_t>(n) : 0;
  if (n <= 0 || c.bytesRead > kLingerBytes) {
    net::Close(c.fd);
    c.fd = net::kNoSocket;
  }
}

void CHttpFront::ExpireHeads(Clock::time_point now) {
  for (auto it = m_reading.begin(); it != m_reading.end();) {
    if ((*it)->deadline > now) {
      ++it;
      continue;
    }
    ConnectionPtr c = std::move(*it);
    it = m_reading.erase(it);
    // Silence is closed silently; a head that started but did not finish
    // in time is told so.
    if (!c->reader.Started() || c->draining) {
      Drop(std::move(c));
    } else {
      c->unread = 408;
      Dispatch(std::move(c));
    }
  }
}

void CHttpFront::TakeReturned() {
  std::deque<ConnectionPtr> back;
  {
    std::lock_guard lock(m_mutex);
    back.swap(m_returned);
  }
  for (auto& c : back) {
    if (c->draining) {
      c->bytesRead = 0;
      c->deadline = Clock::now() + kLinger;
      m_reading.push_back(std::move(c));
      continue;
    }
    c->reader = CHttpHeadReader(m_options.headLimits);
    c->body.clear();
    c->deadline = Clock::now() + m_options.keepAliveTimeout;
    const bool pending = !c->leftover.empty();
    m_reading.push_back(std::move(c));
    // A request sent right behind the last one is already here.
    if (pending) {
      const auto last = std::prev(m_reading.end());
      ReadFrom(**last);
      Settle(last);
    }
  }
}

void CHttpFront::Dispatch(ConnectionPtr connection) {
  if (connection->reader.Current() == CHttpHeadReader::State::kError) {
    connection->unread = connection->reader.ErrorStatus();
  }
  {
    std::lock_guard lock(m_mutex);
    if (!m_stopping) {
      m_busy.insert(connection->fd);
      m_jobs.push_back(std::move(connection));
    }
  }
  if (connection) {
    Drop(std::move(connection));
    return;
  }
  m_workCv.notify_one();
}

void CHttpFront::WorkLoop() {
  for (;;) {
    ConnectionPtr job;
    {
      std::unique_lock lock(m_mutex);
      m_workCv.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
      if (m_jobs.empty()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    Serve(std::move(job));
  }
}

void CHttpFront::Serve(ConnectionPtr c) {
  HttpRequest request;
  request.remoteAddr = c->address;
  request.unread = c->unread;
  if (!c->unread) {
    request.head = c->reader.Head();
    request.path = TargetPath(request.head.target);
    request.body = std::move(c->body);
  }
  HttpReply reply;
  try {
    reply = m_handler(request);
  } catch (...) {
    reply = HttpReply{500, {}, {}};
  }
  ++c->served;
  const HttpHead& head = request.head;
  const bool headOnly = head.method == "HEAD";
  const bool closing = c->unread != 0 || SameToken(head.Header("Connection"), "close") ||
                       c->served >= m_options.keepAliveRequests || m_stopping;
  const bool oneRequest = head.version == "HTTP/1.0" && !SameToken(head.Header("Connection"), "keep-alive");
  const bool stream = static_cast<bool>(reply.stream);

  HttpAnswerForm form;
  form.status = reply.status;
  form.headOnly = headOnly;
  form.closing = closing;
  form.stream = stream;
  form.length = reply.body.size();
  form.keepAliveSeconds = m_options.keepAliveTimeout.count();
  form.keepAliveRequests = m_options.keepAliveRequests;
  form.contentType = reply.contentType;
  std::string out = AnswerHead(form);
  if (!headOnly && !stream) out += reply.body;
  if (stream && m_options.streamSendBufferBytes > 0) net::SetSendBuffer(c->fd, m_options.streamSendBufferBytes);
  const bool written = WriteAll(c->fd, out, m_options.writeTimeout);
  if (stream && written && !headOnly) {
    RunStream(std::move(c), std::move(reply.stream));
  } else if (written && c->unread) {
    // The client may still be sending what was refused; closing with that
    // unread would reset the connection before it reads the answer.
    net::Shutdown(c->fd, net::ShutdownHow::kWrite);
    c->draining = true;
    Return(std::move(c));
  } else if (!written || closing || oneRequest || stream) {
    Close(std::move(c));
  } else {
    Return(std::move(c));
  }
}

void CHttpFront::Return(ConnectionPtr c) {
  {
    std::lock_guard lock(m_mutex);
    m_busy.erase(c->fd);
    m_returned.push_back(std::move(c));
  }
  Wake();
}

void CHttpFront::RunStream(ConnectionPtr c, std::function<void(HttpStreamSink&)> stream) {
  std::list<StreamThread> finished;
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_streamThreads.begin(); it != m_streamThreads.end();) {
      auto next = std::next(it);
      if (*it->done) finished.splice(finished.end(), m_streamThreads, it);
      it = next;
    }
    --m_requestConnections;
    ++m_streams;
    c->stream = true;
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_streamThreads.push_back(StreamThread{
        std::thread([this, c = std::move(c), stream = std::move(stream), done]() mutable {
          SocketSink sink(c->fd, m_options.writeTimeout);
          stream(sink);
          Close(std::move(c));
          *done = true;
        }),
        done});
  }
  // Ended threads are joined outside the lock: their last step may still
  // be returning.
  for (auto& s : finished) s.thread.join();
}

void CHttpFront::Drop(ConnectionPtr c) {
  m_freedSinceTrim += c->bytesRead + c->leftover.capacity();
  Close(std::move(c));
}

void CHttpFront::Close(ConnectionPtr c) {
  {
    // Out of the busy set before the descriptor is closed, so that Stop
    // never shuts down a number already reused.
    std::lock_guard lock(m_mutex);
    m_busy.erase(c->fd);
    if (c->stream) {
      --m_streams;
    } else {
      --m_requestConnections;
    }
  }
  if (c->fd != net::kNoSocket) net::Close(c->fd);
}

// Runs on the polling thread, which holds every head buffer.
void CHttpFront::ReleaseMemory() {
  if (m_freedSinceTrim < kTrimBytes) return;
  const auto now = Clock::now();
  if (!m_reading.empty() && now - m_lastTrim < std::chrono::seconds(1)) return;
  m_freedSinceTrim = 0;
  m_lastTrim = now;
  net::ReleaseFreedMemory();
}
