#include "server/requests.h"

#include <system_error>
#include <thread>
#include <utility>

#include "server/koi8.h"

namespace {

constexpr unsigned kDelayPerCharMs = 300;

// A login, ticket or channel as it stands in a request: KOI8-R, every byte
// that could change the query escaped.
std::string QueryValue(std::string_view win) {
  std::string koi(win);
  WinToKoi(koi);
  return PercentEscape(koi);
}

}  // namespace

std::string ComposeSayUrl(std::string_view host, std::string_view login, std::string_view ticket,
                          std::string_view channel, std::uint32_t reqNum,
                          std::string_view remark) {
  std::string url = "http://";
  url += host;
  url += "/newmsg_t?action0=200&username=";
  url += QueryValue(login);
  url += "&ticket=";
  url += QueryValue(ticket);
  url += "&channel=";
  url += QueryValue(channel);
  url += "&chpwd=&reqnum=";
  url += std::to_string(reqNum);
  url += "&msgtext=";
  url += FormUrlEncode(remark);
  url += "&action=200&msgtext0=";
  return url;
}

std::string ComposeLeaveUrl(std::string_view host, std::string_view login, std::string_view ticket,
                            std::string_view channel) {
  std::string url = "http://";
  url += host;
  url += "/leave?username=";
  url += QueryValue(login);
  url += "&ticket=";
  url += QueryValue(ticket);
  url += "&channel=";
  url += QueryValue(channel);
  return url;
}

unsigned SayDelayMs(std::string_view remark) {
  return kDelayPerCharMs * static_cast<unsigned>(remark.size());
}

int RequestThread(std::string url, unsigned delayMs, HttpGet& http, const Sleeper& sleep) {
  const std::chrono::milliseconds delay(delayMs);
  if (sleep)
    sleep(delay);
  else
    std::this_thread::sleep_for(delay);
  WinToKoi(url);
  if (!http.Open(url)) {
    http.Close();
    return 1;
  }
  // One byte of the answer, so the server has taken the request in full.
  if (http.WaitAvailable() > 0) http.Read(1);
  http.Close();
  return 0;
}

void StartRequestThread(std::string url, unsigned delayMs, HttpFactory http, Sleeper sleep) {
  auto run = [url = std::move(url), delayMs, http = std::move(http),
              sleep = std::move(sleep)]() mutable {
    std::unique_ptr<HttpGet> get = http ? http() : nullptr;
    if (get) RequestThread(std::move(url), delayMs, *get, sleep);
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::system_error&) {
    // No thread, no request: a lost remark is not reported anyway.
  }
}
