// KbRecord and KbRecordRef: one record of a knowledge base, owning its five
// texts or viewing them where they are held.
#ifndef BESEDKA_ENGINE_KB_RECORD_H_
#define BESEDKA_ENGINE_KB_RECORD_H_

#include <string>
#include <string_view>

// The five texts of a record as views. keys, stopWords and context are
// WordLists, answers a VariantList, author plain text (no bars). A view of
// a loaded record stays valid until that record changes (learning, the
// rotation of its answers) or the knowledge base is replaced.
struct KbRecordRef {
  std::string_view keys;
  std::string_view stopWords;
  std::string_view context;
  std::string_view author;
  std::string_view answers;

  bool operator==(const KbRecordRef&) const = default;
};

// A record that owns its texts, for tools that build records themselves.
struct KbRecord {
  std::string keys;
  std::string stopWords;
  std::string context;
  std::string author;
  std::string answers;

  KbRecordRef Ref() const { return {keys, stopWords, context, author, answers}; }
  static KbRecord Copy(const KbRecordRef& r) {
    return {std::string(r.keys), std::string(r.stopWords), std::string(r.context), std::string(r.author),
            std::string(r.answers)};
  }
};

#endif  // BESEDKA_ENGINE_KB_RECORD_H_
