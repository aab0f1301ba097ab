// The knowledge-base loader and answer selection on any bytes: the input is
// the plain (unscrambled) form of a .zn file. Checks that scrambling is
// undone exactly, that loading the same bytes twice gives the same records,
// that the record count matches the records, and that every answer is one
// of the loaded variants.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/knowledge_base.h"
#include "engine/text.h"
#include "fuzz/fuzz_check.h"

namespace {

bool SameRecords(const CKnowledgeBase& a, const CKnowledgeBase& b) {
  if (a.RecordCount() != b.RecordCount() || a.Header() != b.Header()) return false;
  for (std::size_t i = 0; i < a.Records().size(); ++i) {
    const KbRecordRef x = a.Records()[i];
    const KbRecordRef y = b.Records()[i];
    if (x.keys != y.keys || x.stopWords != y.stopWords || x.context != y.context ||
        x.author != y.author || x.answers != y.answers) {
      return false;
    }
  }
  return true;
}

// Remarks that reach the records: a few fixed ones and the key lists of the
// first records with their bars turned into spaces.
std::vector<std::string> Remarks(const CKnowledgeBase& kb) {
  std::vector<std::string> remarks = {"", "привет", "\xCF\xF0\xE8\xE2\xE5\xF2!", "a b c a"};
  for (std::size_t i = 0; i < kb.Records().size() && i < 6; ++i) {
    std::string keys(kb.Records()[i].keys);
    for (char& c : keys) {
      if (c == '|') c = ' ';
    }
    remarks.push_back(keys);
  }
  return remarks;
}

bool IsSomeVariant(const CKnowledgeBase& kb, const std::string& answer) {
  for (const KbRecordRef& r : kb.Records()) {
    if (r.answers.find(answer) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view plain(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(Unscramble(Scramble(plain)) == plain);
  FUZZ_CHECK(Scramble(plain).size() == size);

  CKnowledgeBase kb;
  FUZZ_CHECK(kb.LoadPlain(plain));
  FUZZ_CHECK(kb.Records().size() == kb.RecordCount());
  CKnowledgeBase again;
  FUZZ_CHECK(again.LoadPlain(plain));
  FUZZ_CHECK(SameRecords(kb, again));

  for (int filter = 0; filter < 2; ++filter) {
    kb.SetFilterAbuse(filter != 0);
    for (const std::string& remark : Remarks(kb)) {
      const std::string answer = kb.Answer(remark);
      FUZZ_CHECK(kb.Records().size() == kb.RecordCount());
      if (!answer.empty()) FUZZ_CHECK(IsSomeVariant(kb, answer));
      if (filter != 0) FUZZ_CHECK(answer.find("_ABUSE_") == std::string::npos);
    }
  }
  (void)kb.LoadedLine();
  return 0;
}
