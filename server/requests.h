// The say and leave requests and the worker that performs each one.
#ifndef BESEDKA_SERVER_REQUESTS_H_
#define BESEDKA_SERVER_REQUESTS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

// One request, run on its own thread: waits delayMs, converts the URL with
// WinToKoi, GETs it, reads one byte. Returns 0, or 1 when it cannot open.
int RequestThread(std::string url, unsigned delayMs, HttpGet& http, const Sleeper& sleep);

// Starts RequestThread on a new detached thread that owns copies of url and
// delay from the start. Returns at once.
void StartRequestThread(std::string url, unsigned delayMs, HttpFactory http, Sleeper sleep = {});

#endif  // BESEDKA_SERVER_REQUESTS_H_
