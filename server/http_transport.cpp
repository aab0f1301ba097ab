/*
 * Cuts the host out of a URL and decides whether it names this machine, and takes bytes off the
 * front of a buffer. HostOfUrl returns a view into the caller's string and keeps IPv6 brackets,
 * which IsLoopbackHost expects.
 */
#include "server/http_transport.h"

#include <algorithm>
#include <cctype>

std::string TakeFront(std::string* arrived, std::size_t n) {
  const std::size_t count = std::min(n, arrived->size());
  std::string out = arrived->substr(0, count);
  arrived->erase(0, count);
  return out;
}

std::string_view HostOfUrl(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // Colons inside the brackets are not the port separator.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

namespace {

// Four decimal numbers of 0 to 255 separated by dots, the first 127.
bool IsLoopbackIpv4(std::string_view host) {
  int parts = 0;
  std::size_t pos = 0;
  // Reaching host.size() still counts as a part, so "127.0.0.1." fails on its empty last part.
  while (pos <= host.size()) {
    const std::size_t dot = std::min(host.find('.', pos), host.size());
    const std::string_view part = host.substr(pos, dot - pos);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    // At most three digits get here, so stoi cannot overflow.
    const int value = std::stoi(std::string(part));
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    pos = dot + 1;
  }
  return parts == 4;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "localhost" || lower == "[::1]" || IsLoopbackIpv4(lower);
}
