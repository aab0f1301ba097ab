// The key the per-address caps (new accounts a minute, open streams) count a
// client under. An IPv4 client is its address. An IPv6 client is its /64:
// one subscriber, one network, is commonly given a whole /64 and may take
// any address in it, so counting each address apart would give one client
// 2^64 shares. An IPv4-mapped IPv6 address (a dual-stack socket's view of
// an IPv4 client) is the IPv4 address it carries.
#ifndef BESEDKA_TOOLS_CHATD_ADDRESS_KEY_H_
#define BESEDKA_TOOLS_CHATD_ADDRESS_KEY_H_

#include <string>
#include <string_view>

// address: numeric, as the sockets layer writes it ("192.0.2.7",
// "2001:db8::7", "::ffff:192.0.2.7"). An IPv6 client's key is its first
// four groups in lower-case hex followed by "::/64" ("2001:db8:0:0::/64"),
// whichever way the address was written. Anything that is not an IPv6
// address (IPv4, empty, a name) is its own key, unchanged.
std::string CapKeyOf(std::string_view address);

#endif  // BESEDKA_TOOLS_CHATD_ADDRESS_KEY_H_
