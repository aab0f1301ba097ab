// Reading the login answer page, delivered in pieces cut where the first
// bytes of the input say. Checks the outcome against the page: refused
// exactly when the page is empty or says "Error auth page"; otherwise the
// ticket and every channel name are cut from the converted page and hold
// none of the quotes that end them (past the ticket's first three bytes), and the list is no longer than the
// markers' spacing allows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/chat_login.h"
#include "server/koi8.h"
#include "tests/support/scripted_http_get.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = 1 + static_cast<unsigned char>(input[0]);
  const std::string_view page = input.substr(1);

  HttpScript script;
  for (std::size_t at = 0; at < page.size(); at += cut) script.pieces.emplace_back(page.substr(at, cut));
  CScriptedHttpFactory factory(script);
  ChatLogin login("127.0.0.1:1", factory.Factory());
  const LoginResult result = login.RequestChannelList("bot", "secret");

  const bool refused = page.empty() || page.find("Error auth page") != std::string_view::npos;
  FUZZ_CHECK(!result.ok == refused);
  FUZZ_CHECK(factory.Made().size() == 1 && factory.Made()[0]->Closed());
  if (!result.ok) {
    FUZZ_CHECK(!result.error.empty() && result.channels.empty() && result.ticket.empty());
    return 0;
  }
  FUZZ_CHECK(result.error.empty());
  std::string win(page);
  KoiToWin(win);
  // The apostrophe that ends the ticket is looked for from its fourth byte.
  FUZZ_CHECK(result.ticket.find('\'', 3) == std::string::npos);
  FUZZ_CHECK(win.find(result.ticket) != std::string::npos);
  FUZZ_CHECK(result.channels.size() <= win.size() / 222 + 1);
  for (const std::string& name : result.channels) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find('"') == std::string::npos);
    FUZZ_CHECK(win.find(name) != std::string::npos);
  }
  return 0;
}
