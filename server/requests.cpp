#include "server/requests.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "server/koi8.h"
#include "server/query_url.h"

namespace {

constexpr unsigned kDelayPerCharMs = 300;

}  // namespace

std::string ComposeSayUrl(std::string_view host, std::string_view login, std::string_view ticket,
                          std::string_view channel, std::uint32_t reqNum,
                          std::string_view remark) {
  return CQueryUrl(host, "/newmsg_t")
      .Fixed("action0", "200")
      .KoiEscaped("username", login)
      .KoiEscaped("ticket", ticket)
      .KoiEscaped("channel", channel)
      .Fixed("chpwd", "")
      .Fixed("reqnum", std::to_string(reqNum))
      .Form("msgtext", remark)
      .Fixed("action", "200")
      .Fixed("msgtext0", "")
      .Url();
}

std::string ComposeLeaveUrl(std::string_view host, std::string_view login, std::string_view ticket,
                            std::string_view channel) {
  return CQueryUrl(host, "/leave")
      .KoiEscaped("username", login)
      .KoiEscaped("ticket", ticket)
      .KoiEscaped("channel", channel)
      .Url();
}

unsigned SayDelayMs(std::string_view remark) {
  return kDelayPerCharMs * static_cast<unsigned>(remark.size());
}

int SendRequest(std::string url, HttpGet& http, const std::function<void()>& opened) {
  WinToKoi(url);
  const bool open = http.Open(url);
  if (opened) opened();
  if (!open) {
    http.Close();
    return 1;
  }
  // One byte of the answer, so the server has taken the request in full.
  if (http.WaitAvailable() > 0) http.Read(1);
  http.Close();
  return 0;
}

int RequestThread(std::string url, unsigned delayMs, HttpGet& http, const Sleeper& sleep) {
  const std::chrono::milliseconds delay(delayMs);
  if (sleep)
    sleep(delay);
  else
    std::this_thread::sleep_for(delay);
  return SendRequest(std::move(url), http);
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// Long enough for a request to be written on a connection that opens at a
// usual pace, short enough that a server that never answers does not hold
// the next request up for long.
constexpr int kOpenStaggerMs = 1000;

struct Request {
  std::string url;
  bool reply = false;
  std::string addressee;  // of a reply
};

}  // namespace

struct CRequestScheduler::Shared {
  HttpFactory http;
  Sleeper sleep;
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by mutex.
  // Waiting for their delay, by the time they are due, then by the order in
  // which they were scheduled.
  std::map<std::pair<SteadyClock::time_point, std::uint64_t>, Request> waiting;
  std::deque<Request> due;  // delay over, not yet taken by a sender
  std::uint64_t scheduled = 0;
  std::size_t waitingReplies = 0;  // replies in waiting and due
  // The same per addressee; no entry for a count of 0, so it holds no more
  // entries than there are waiting replies.
  std::map<std::string, std::size_t> waitingTo;
  int senders = 0;                 // sender threads running
  int busy = 0;                    // senders in a transfer
  std::set<HttpGet*> underWay;
  // Until then no other sender opens a transfer (see TakeDue).
  SteadyClock::time_point openGate{};
  SteadyClock::time_point virtualNow{};  // the time when sleep is given
  bool stopping = false;

  SteadyClock::time_point Now() const { return sleep ? virtualNow : SteadyClock::now(); }

  void CountReply(const Request& request) {
    if (!request.reply) return;
    ++waitingReplies;
    ++waitingTo[request.addressee];
  }
  void UncountReply(const Request& request) {
    if (!request.reply) return;
    --waitingReplies;
    const auto it = waitingTo.find(request.addressee);
    if (it != waitingTo.end() && --it->second == 0) waitingTo.erase(it);
  }

  // For a sender, with the lock held: the next due request once no other
  // sender is opening, with the time until which this one holds the others
  // back; none when nothing is due or the scheduler is going.
  std::optional<Request> TakeDue(std::unique_lock<std::mutex>& lock,
                                 SteadyClock::time_point* gate);
  // For a sender, without the lock: makes the transfer and sends url on it,
  // known to the destructor's abort while it is under way.
  void Perform(std::string url, SteadyClock::time_point gate);
  bool Enrol(HttpGet* get);
};

CRequestScheduler::CRequestScheduler(HttpFactory http, Sleeper sleep)
    : m_shared(std::make_shared<Shared>()) {
  m_shared->http = std::move(http);
  m_shared->sleep = std::move(sleep);
}

CRequestScheduler::~CRequestScheduler() {
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->waiting.clear();
    m_shared->due.clear();
    m_shared->waitingReplies = 0;
    m_shared->waitingTo.clear();
    for (HttpGet* get : m_shared->underWay) get->Abort();
  }
  m_shared->cv.notify_all();
  if (m_waiter.joinable()) m_waiter.join();
}

void CRequestScheduler::Schedule(std::string url, unsigned delayMs, bool reply,
                                 std::string addressee) {
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    const auto due = m_shared->Now() + std::chrono::milliseconds(delayMs);
    Request request{std::move(url), reply, reply ? std::move(addressee) : std::string()};
    m_shared->CountReply(request);
    m_shared->waiting.emplace(std::make_pair(due, m_shared->scheduled++), std::move(request));
  }
  m_shared->cv.notify_all();
  if (m_waiter.joinable()) return;
  try {
    m_waiter = std::thread(&CRequestScheduler::Wait, m_shared);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->waiting.clear();
    m_shared->waitingReplies = 0;
    m_shared->waitingTo.clear();
  }
}

std::size_t CRequestScheduler::WaitingReplies() const {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_shared->waitingReplies;
}

std::size_t CRequestScheduler::WaitingRepliesTo(const std::string& addressee) const {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  const auto it = m_shared->waitingTo.find(addressee);
  return it == m_shared->waitingTo.end() ? 0 : it->second;
}

void CRequestScheduler::Wait(const std::shared_ptr<Shared>& shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  while (!shared->stopping) {
    MoveDue(shared);
    if (shared->waiting.empty()) {
      shared->cv.wait(lock, [&] { return shared->stopping || !shared->waiting.empty(); });
      continue;
    }
    const SteadyClock::time_point next = shared->waiting.begin()->first.first;
    if (!shared->sleep) {
      // A request scheduled meanwhile may be due earlier: it wakes the wait.
      shared->cv.wait_until(lock, next);
      continue;
    }
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(next - shared->virtualNow);
    lock.unlock();
    shared->sleep(gap);
    lock.lock();
    shared->virtualNow = next;
  }
}

// Hands every request whose delay is over to the senders, starting one
// more while there are more due requests than idle senders.
void CRequestScheduler::MoveDue(const std::shared_ptr<Shared>& owner) {
  Shared& shared = *owner;
  const SteadyClock::time_point now = shared.Now();
  while (!shared.waiting.empty() && shared.waiting.begin()->first.first <= now) {
    shared.due.push_back(std::move(shared.waiting.begin()->second));
    shared.waiting.erase(shared.waiting.begin());
  }
  while (shared.senders < kMaxRequestsUnderWay &&
         shared.due.size() > static_cast<std::size_t>(shared.senders - shared.busy)) {
    try {
      std::thread(&CRequestScheduler::Send, owner).detach();
    } catch (const std::system_error&) {
      break;
    }
    ++shared.senders;
  }
  if (shared.senders == 0) {
    // No thread, no request: a lost remark is not reported anyway.
    shared.due.clear();
    shared.waitingReplies = 0;
    shared.waitingTo.clear();
    for (const auto& entry : shared.waiting) shared.CountReply(entry.second);
  }
}

void CRequestScheduler::Send(const std::shared_ptr<Shared>& shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  SteadyClock::time_point gate;
  while (std::optional<Request> request = shared->TakeDue(lock, &gate)) {
    lock.unlock();
    shared->Perform(std::move(request->url), gate);
    lock.lock();
    --shared->busy;
  }
  --shared->senders;
}

std::optional<Request> CRequestScheduler::Shared::TakeDue(std::unique_lock<std::mutex>& lock,
                                                          SteadyClock::time_point* gate) {
  // Senders open their transfers one after another, so that requests reach
  // the server in the order they fell due; one that is slow to open holds
  // the next back for kOpenStaggerMs at most.
  while (!stopping && !due.empty() && SteadyClock::now() < openGate) cv.wait_until(lock, openGate);
  if (stopping || due.empty()) return std::nullopt;
  Request request = std::move(due.front());
  due.pop_front();
  UncountReply(request);
  ++busy;
  *gate = SteadyClock::now() + std::chrono::milliseconds(kOpenStaggerMs);
  openGate = *gate;
  return request;
}

void CRequestScheduler::Shared::Perform(std::string url, SteadyClock::time_point gate) {
  const auto opened = [this, gate] {
    std::lock_guard<std::mutex> lock(mutex);
    if (openGate == gate) openGate = {};
    cv.notify_all();
  };
  const std::unique_ptr<HttpGet> get = http ? http() : nullptr;
  if (!get || !Enrol(get.get())) {
    opened();
    return;
  }
  SendRequest(std::move(url), *get, opened);
  std::lock_guard<std::mutex> lock(mutex);
  underWay.erase(get.get());
}

bool CRequestScheduler::Shared::Enrol(HttpGet* get) {
  std::lock_guard<std::mutex> lock(mutex);
  if (stopping) return false;
  underWay.insert(get);
  return true;
}
