// The WinHTTP transport against a raw loopback server whose every byte the
// test chooses: pieces, the end, silence, an over-large or broken head.
#include "server/winhttp_http_get.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Serves one connection on a free loopback port: reads the request's head
// and hands the socket to the test's script, then closes it.
class CRawServer {
 public:
  using Script = std::function<void(SOCKET, CRawServer&)>;

  explicit CRawServer(Script script) : m_script(std::move(script)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    listen(m_listener, 4);
    m_thread = std::thread([this] { Serve(); });
  }

  ~CRawServer() {
    Release();
    closesocket(m_listener);  // ends an accept that never got a client
    m_thread.join();
    WSACleanup();
  }

  std::string Url(const std::string& target = "/") const {
    return "http://127.0.0.1:" + std::to_string(m_port) + target;
  }

  // The request's head as it arrived.
  std::string Request() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_haveRequest; });
    return m_request;
  }

  // Lets a script waiting in Hold go on; the destructor does too.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_released = true;
    }
    m_cv.notify_all();
  }

  // For scripts: waits until Release (at most 10 s, so no test hangs).
  void Hold() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
  }

  static void Send(SOCKET s, const std::string& bytes) {
    send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
  }

 private:
  void Serve() {
    const SOCKET client = accept(m_listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(client, &c, 1, 0) == 1) head += c;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_request = head;
      m_haveRequest = true;
    }
    m_cv.notify_all();
    m_script(client, *this);
    shutdown(client, SD_BOTH);
    closesocket(client);
  }

  Script m_script;
  SOCKET m_listener = INVALID_SOCKET;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::string m_request;
  bool m_haveRequest = false;
  bool m_released = false;
};

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";

// Reads the body to its end.
std::string ReadAll(HttpGet& get) {
  std::string body;
  while (const std::size_t n = get.WaitAvailable()) body += get.Read(n);
  return body;
}

TEST(WinHttpGetTest, PiecesArriveAsSentAndTheEndIsSeen) {
  CRawServer server([](SOCKET s, CRawServer& self) {
    CRawServer::Send(s, kHead + "first");
    self.Hold();
    CRawServer::Send(s, "second");
  });
  auto get = NewWinHttpGet();
  ASSERT_TRUE(get->OpenStream(server.Url()));
  std::string first;
  while (first.size() < 5) {
    const std::size_t n = get->WaitAvailable();
    ASSERT_GT(n, 0u);
    first += get->Read(n);
  }
  EXPECT_EQ("first", first);
  server.Release();
  EXPECT_EQ("second", ReadAll(*get));
  EXPECT_EQ(HttpFailure::kNone, get->Failure());
  get->Close();
}

TEST(WinHttpGetTest, TheTargetIsSentExactlyAsGiven) {
  CRawServer server([](SOCKET s, CRawServer&) { CRawServer::Send(s, kHead + "ok"); });
  const std::string target = "/newmsg_t?username=%F7%C1%D3%D1&msgtext=a+b%25%2B&chpwd=";
  auto get = NewWinHttpGet();
  ASSERT_TRUE(get->Open(server.Url(target)));
  EXPECT_EQ("ok", ReadAll(*get));
  EXPECT_EQ(0u, server.Request().rfind("GET " + target + " HTTP/1.1\r\n", 0)) << server.Request();
}

TEST(WinHttpGetTest, OpenFailsWithItsReason) {
  HttpOptions quick;
  quick.head = milliseconds(500);
  quick.maxHeadBytes = 1024;
  struct Case {
    const char* name;
    std::string reply;  // empty: the server says nothing
    HttpFailure failure;
  };
  const Case cases[] = {
      {"silent", "", HttpFailure::kTimedOut},
      {"head too large", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(4096, 'x') + "\r\n\r\n",
       HttpFailure::kHeadTooLarge},
      {"not HTTP", "hello there\r\n\r\n", HttpFailure::kBroken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRawServer server([&c](SOCKET s, CRawServer& self) {
      if (c.reply.empty()) {
        self.Hold();
      } else {
        CRawServer::Send(s, c.reply);
      }
    });
    auto get = NewWinHttpGet(quick);
    EXPECT_FALSE(get->Open(server.Url()));
    EXPECT_EQ(c.failure, get->Failure());
    EXPECT_EQ(0u, get->WaitAvailable());
  }
}

TEST(WinHttpGetTest, RefusedConnectionFailsToOpen) {
  std::string url;
  { CRawServer closed([](SOCKET, CRawServer&) {}); url = closed.Url(); }
  auto get = NewWinHttpGet();
  EXPECT_FALSE(get->Open(url));
  EXPECT_EQ(HttpFailure::kCannotConnect, get->Failure());
}

// Abort from another thread ends a blocked Open and a blocked wait for a
// silent stream's body within a second.
TEST(WinHttpGetTest, AbortEndsBlockedWaitsPromptly) {
  for (const bool headFirst : {false, true}) {
    SCOPED_TRACE(headFirst ? "waiting for the body" : "waiting for the head");
    CRawServer server([headFirst](SOCKET s, CRawServer& self) {
      if (headFirst) CRawServer::Send(s, kHead);
      self.Hold();
    });
    auto get = NewWinHttpGet();
    std::atomic<bool> opened{false};
    std::thread aborter([&] {
      server.Request();
      if (headFirst) {
        while (!opened.load()) std::this_thread::sleep_for(milliseconds(10));
      }
      std::this_thread::sleep_for(milliseconds(200));
      get->Abort();
    });
    const Clock::time_point start = Clock::now();
    const bool open = get->OpenStream(server.Url());
    opened = true;
    EXPECT_EQ(headFirst, open);
    if (open) {
      EXPECT_EQ(0u, get->WaitAvailable());
    }
    aborter.join();
    EXPECT_EQ(HttpFailure::kAborted, get->Failure());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    get->Close();
  }
}

// Open bounds the whole transfer, OpenStream only its head: a body that
// pauses past the bound ends the one and not the other.
TEST(WinHttpGetTest, OnlyAShortRequestHasAWholeTransferBound) {
  HttpOptions quick;
  quick.total = milliseconds(500);
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "OpenStream" : "Open");
    CRawServer server([](SOCKET s, CRawServer& self) {
      CRawServer::Send(s, kHead);
      self.Hold();
      CRawServer::Send(s, "late");
    });
    auto get = NewWinHttpGet(quick);
    ASSERT_TRUE(stream ? get->OpenStream(server.Url()) : get->Open(server.Url()));
    std::thread releaser([&server] {
      std::this_thread::sleep_for(milliseconds(1500));
      server.Release();
    });
    EXPECT_EQ(stream ? "late" : "", ReadAll(*get));
    EXPECT_EQ(stream ? HttpFailure::kNone : HttpFailure::kTimedOut, get->Failure());
    releaser.join();
    get->Close();
  }
}

// A stream whose server went quiet without closing (a dropped network, a
// machine switched off) ends by the idle bound instead of never.
TEST(WinHttpGetTest, AStreamThatFallsSilentEndsByTheIdleBound) {
  HttpOptions quick;
  quick.streamIdle = std::chrono::seconds(1);
  CRawServer server([](SOCKET s, CRawServer& self) {
    CRawServer::Send(s, kHead + "first");
    self.Hold();
  });
  auto get = NewWinHttpGet(quick);
  ASSERT_TRUE(get->OpenStream(server.Url()));
  const Clock::time_point start = Clock::now();
  EXPECT_EQ("first", ReadAll(*get));
  EXPECT_EQ(HttpFailure::kTimedOut, get->Failure());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  get->Close();
}

// A proxy the system names, here one nobody answers at, is not used for
// this machine's own server. WinHTTP under wine takes its default proxy
// from http_proxy when the registry names none, as it finds the variable
// when the process starts: the test runs itself again with it set.
TEST(WinHttpGetTest, LoopbackGoesDirectPastAProxy) {
  if (std::getenv("http_proxy") == nullptr) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring command =
        L"\"" + self + L"\" --gtest_filter=WinHttpGetTest.LoopbackGoesDirectPastAProxy";
    std::string proxy;
    { CRawServer closed([](SOCKET, CRawServer&) {}); proxy = closed.Url(); }
    SetEnvironmentVariableA("http_proxy", proxy.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableA("http_proxy", nullptr);
    ASSERT_TRUE(started);
    // The child's one request takes well under a second.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.hProcess, 60000));
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    EXPECT_EQ(0u, status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return;
  }
  CRawServer server([](SOCKET s, CRawServer&) { CRawServer::Send(s, kHead + "ok"); });
  auto get = NewWinHttpGet();
  ASSERT_TRUE(get->Open(server.Url())) << static_cast<int>(get->Failure());
  EXPECT_EQ("ok", ReadAll(*get));
}

// A closed transfer's request may still finish a step inside WinHTTP, and
// its handle's value may by then name the next transfer's request: what
// comes of the old step must not touch the new one.
TEST(WinHttpGetTest, AClosedTransferLeavesTheNextOneAlone) {
  HttpOptions quick;
  quick.head = milliseconds(300);
  CRawServer silent([](SOCKET, CRawServer& self) { self.Hold(); });
  {
    auto old = NewWinHttpGet(quick);
    EXPECT_FALSE(old->Open(silent.Url()));
    EXPECT_EQ(HttpFailure::kTimedOut, old->Failure());
  }
  // The silent server closes its connection only once the next request has
  // arrived, so the old request's steps end while that one waits for its
  // head.
  CRawServer next([&silent](SOCKET s, CRawServer&) {
    silent.Release();
    std::this_thread::sleep_for(milliseconds(200));
    CRawServer::Send(s, kHead + "ok");
  });
  auto get = NewWinHttpGet();
  ASSERT_TRUE(get->Open(next.Url())) << static_cast<int>(get->Failure());
  EXPECT_EQ("ok", ReadAll(*get));
  EXPECT_EQ(HttpFailure::kNone, get->Failure());
}

}  // namespace
