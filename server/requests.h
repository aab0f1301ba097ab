// The say and leave requests and the worker that performs each one.
#ifndef BESEDKA_SERVER_REQUESTS_H_
#define BESEDKA_SERVER_REQUESTS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "server/http_get.h"

// "http://" + host + "/newmsg_t?action0=200&username=" login "&ticket=" ticket
// "&channel=" channel "&chpwd=&reqnum=" %u "&msgtext=" FormUrlEncode(remark)
// "&action=200&msgtext0=". Login, ticket and channel are converted to KOI8-R
// and percent-escaped byte by byte.
std::string ComposeSayUrl(std::string_view host, std::string_view login, std::string_view ticket,
                          std::string_view channel, std::uint32_t reqNum, std::string_view remark);

// "http://" + host + "/leave?username=" login "&ticket=" ticket "&channel="
// channel, the values treated as in ComposeSayUrl.
std::string ComposeLeaveUrl(std::string_view host, std::string_view login, std::string_view ticket,
                            std::string_view channel);

// 300 ms per byte of the Windows-1251 remark.
unsigned SayDelayMs(std::string_view remark);

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Converts the URL with WinToKoi, GETs it and reads one byte of the answer.
// Returns 0, or 1 when it cannot open. opened, if given, is called once
// opening has ended, whether it succeeded or not.
int SendRequest(std::string url, HttpGet& http, const std::function<void()>& opened = {});

// One request, run on its own thread: waits delayMs, then SendRequest.
int RequestThread(std::string url, unsigned delayMs, HttpGet& http, const Sleeper& sleep);

// How many requests are sent at once at most. A healthy server answers each
// at once, so one sender would mostly do; a few more let a leave request or
// a remark pass a server that holds one request without answering, and a
// server that holds them all still gets no more threads and sockets.
inline constexpr int kMaxRequestsUnderWay = 4;

// The say and leave requests of one window. Every request waits for its
// delay on the scheduler's one thread and is then sent by one of at most
// kMaxRequestsUnderWay sender threads, in the order in which the delays end
// (requests whose delays end together: in the order they were scheduled);
// a sender opens its transfer only once the one before has opened, or has
// been opening for a second.
// Schedule and WaitingReplies are called from the window's thread; the
// threads own only shared state, and senders still in a transfer when the
// scheduler goes are not waited for.
class CRequestScheduler {
 public:
  // http makes each transfer. With sleep empty the delays run on the steady
  // clock. With sleep given (tests), time stands still but for the calls to
  // sleep: the scheduler's thread calls it with the time until the next
  // request is due and counts that time as passed once it returns; a sleep
  // that returns at once sends every request as soon as those due before it.
  explicit CRequestScheduler(HttpFactory http, Sleeper sleep = {});
  // Drops the requests still waiting and aborts those under way. Waits for
  // a call to sleep under way, not for the transfers.
  ~CRequestScheduler();
  CRequestScheduler(const CRequestScheduler&) = delete;
  CRequestScheduler& operator=(const CRequestScheduler&) = delete;

  // Queues url (Windows-1251) to be sent delayMs from now. A reply counts in
  // WaitingReplies, and in WaitingRepliesTo(addressee), until a sender has
  // taken it. Without a thread to wait on (the system has none to give) the
  // request is lost, as a failed request is: nobody is told.
  void Schedule(std::string url, unsigned delayMs, bool reply = false,
                std::string addressee = {});

  // Replies scheduled and not yet taken by a sender: all of them, and those
  // to one addressee.
  std::size_t WaitingReplies() const;
  std::size_t WaitingRepliesTo(const std::string& addressee) const;

 private:
  struct Shared;
  static void Wait(const std::shared_ptr<Shared>& shared);
  static void Send(const std::shared_ptr<Shared>& shared);
  static void MoveDue(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> m_shared;
  std::thread m_waiter;
};

#endif  // BESEDKA_SERVER_REQUESTS_H_
