#include "server/chat_login.h"

#include <utility>

#include "engine/cp1251.h"
#include "server/koi8.h"
#include "server/piece_reader.h"
#include "server/query_url.h"
#include "server/wire_format.h"

namespace {

const std::string& NoConnectionText() {
  static const std::string text = Win("Ошибка! Не могу установить http-соединение.");
  return text;
}
const std::string& EmptyPageText() {
  static const std::string text = Win("Ошибка! Неизвестный сбой при получении списка каналов.");
  return text;
}
const std::string& BadLoginText() {
  static const std::string text = Win("Ошибка! Неправильный логин или пароль.");
  return text;
}

// The text from first up to the first occurrence of end at or after from,
// end excluded; empty when there is no such occurrence.
std::string CutUpTo(const std::string& page, std::size_t first, std::size_t from, char end) {
  const std::size_t stop = from <= page.size() ? page.find(end, from) : std::string::npos;
  if (stop == std::string::npos || stop < first) return {};
  return page.substr(first, stop - first);
}

// The offset at which the next channel marker is looked for: the search gap
// past the ticket marker, then past the start of the previous name. pos may
// be npos (no ticket marker in the page), which counts as -1.
std::size_t Advance(std::size_t pos, std::size_t by) {
  return pos == std::string::npos ? by - 1 : pos + by;
}

// The channel names after the ticket marker at t (npos: none), in page
// order; empty names are left out.
std::vector<std::string> ChannelNames(const std::string& page, std::size_t t) {
  std::vector<std::string> names;
  std::size_t p = t;
  for (;;) {
    const std::size_t from = Advance(p, wire::kChannelSearchGap);
    p = from <= page.size() ? page.find(wire::kChannelMarker, from) : std::string::npos;
    if (p == std::string::npos) return names;
    p += wire::kChannelNameOffset;
    std::string name = CutUpTo(page, p, p, wire::kChannelNameEnd);
    if (!name.empty()) names.push_back(std::move(name));
  }
}

}  // namespace

std::string ComposeLoginUrl(std::string_view host, std::string_view login,
                            std::string_view password) {
  return CQueryUrl(host, "/").Escaped("username", login).Escaped("passwd", password).Url();
}

ChatLogin::ChatLogin(std::string host, HttpFactory http)
    : m_host(std::move(host)), m_http(std::move(http)) {}

ChatLogin::~ChatLogin() = default;

void ChatLogin::Abort() {
  std::lock_guard<std::mutex> lock(m_abortMutex);
  m_aborted = true;
  if (m_current != nullptr) m_current->Abort();
}

bool ChatLogin::Aborted() {
  std::lock_guard<std::mutex> lock(m_abortMutex);
  return m_aborted;
}

std::unique_ptr<HttpGet> ChatLogin::StartTransfer() {
  std::unique_ptr<HttpGet> http = m_http && !Aborted() ? m_http() : nullptr;
  std::lock_guard<std::mutex> lock(m_abortMutex);
  // An Abort that came while the transfer was being made is seen here.
  if (m_aborted) return nullptr;
  m_current = http.get();
  return http;
}

void ChatLogin::EndTransfer(std::unique_ptr<HttpGet> http) {
  http->Close();
  std::lock_guard<std::mutex> lock(m_abortMutex);
  m_current = nullptr;
}

LoginResult ChatLogin::RequestChannelList(std::string_view login, std::string_view password,
                                          const std::function<void()>& opened) {
  LoginResult result;
  std::unique_ptr<HttpGet> http = StartTransfer();
  if (!http) {
    result.error = NoConnectionText();
    return result;
  }
  if (!http->Open(ComposeLoginUrl(m_host, login, password))) {
    EndTransfer(std::move(http));
    result.error = NoConnectionText();
    return result;
  }
  if (opened) opened();

  std::string page;
  CPieceReader pieces(*http);
  while (!pieces.Done() && page.size() < kMaxPageBytes) {
    page += pieces.Next(kMaxPageBytes - page.size());
  }
  EndTransfer(std::move(http));
  // A page cut short by the caller is not judged.
  if (Aborted()) {
    result.error = NoConnectionText();
    return result;
  }
  if (page.empty()) {
    result.error = EmptyPageText();
    return result;
  }
  if (page.find(wire::kLoginFailed) != std::string::npos) {
    result.error = BadLoginText();
    return result;
  }
  KoiToWin(page);
  result.ok = true;
  const std::size_t t = page.find(wire::kTicketMarker);
  if (t != std::string::npos)
    result.ticket = CutUpTo(page, t + wire::kTicketMarker.size(), t + wire::kTicketEndSearch,
                            wire::kTicketEnd);
  result.channels = ChannelNames(page, t);
  return result;
}
