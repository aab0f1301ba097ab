// KbRecord: one record of a loaded knowledge base.
#ifndef BESEDKA_ENGINE_KB_RECORD_H_
#define BESEDKA_ENGINE_KB_RECORD_H_

#include <string>

// keys, stopWords and context are WordLists, answers a VariantList, author
// plain text (no bars).
struct KbRecord {
  std::string keys;
  std::string stopWords;
  std::string context;
  std::string author;
  std::string answers;
};

#endif  // BESEDKA_ENGINE_KB_RECORD_H_
