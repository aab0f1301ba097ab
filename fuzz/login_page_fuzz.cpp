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
#include "server/scripted_http_get.h"

namespace {

class ListView : public ChannelListView {
 public:
  void Clear() override { entries.clear(); }
  void Add(const std::string& win) override { entries.push_back(win); }
  std::vector<std::string> entries;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = 1 + static_cast<unsigned char>(input[0]);
  const std::string_view page = input.substr(1);

  HttpScript script;
  for (std::size_t at = 0; at < page.size(); at += cut) script.pieces.emplace_back(page.substr(at, cut));
  CScriptedHttpFactory factory(script);
  ChatLogin login("127.0.0.1:1", factory.Factory());
  std::string password = "secret";
  ListView list;
  const int ok = login.RequestChannelList("bot", password, list);

  const bool refused = page.empty() || page.find("Error auth page") != std::string_view::npos;
  FUZZ_CHECK((ok == 0) == refused);
  FUZZ_CHECK(factory.Made().size() == 1 && factory.Made()[0]->Closed());
  if (ok == 0) {
    FUZZ_CHECK(password != "secret");
    return 0;
  }
  FUZZ_CHECK(password == "secret");
  std::string win(page);
  KoiToWin(win);
  // The apostrophe that ends the ticket is looked for from its fourth byte.
  FUZZ_CHECK(login.Ticket().find('\'', 3) == std::string::npos);
  FUZZ_CHECK(win.find(login.Ticket()) != std::string::npos);
  FUZZ_CHECK(list.entries.size() <= win.size() / 222 + 1);
  for (const std::string& name : list.entries) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find('"') == std::string::npos);
    FUZZ_CHECK(win.find(name) != std::string::npos);
  }
  return 0;
}
