// A small knowledge base for the session tests, built in its plain form.
#ifndef BESEDKA_TESTS_SESSION_TEST_KB_H_
#define BESEDKA_TESTS_SESSION_TEST_KB_H_

#include <string>

#include "engine/cp1251.h"

// One record in the plain form: keys and answers as bar-separated items
// (UTF-8), the marker bytes put in front.
inline std::string PlainRecord(const std::string& keys, const std::string& answers,
                               const std::string& author = "") {
  return std::string("\x01") + Win(keys) + std::string("\x04") + Win(author) +
         std::string("\x0A") + Win(answers);
}

inline std::string TestKbPlain() {
  return std::string("\x0B") + "Test" +
         PlainRecord("привет|люди", "Привет, _NAME_!", "Народ") +
         PlainRecord("время", "Сейчас _TIME_ и _TIME_") +
         PlainRecord("кто", "a/b _AUTHOR_") +
         PlainRecord("команда", "/x _NAME_ _NAME_") +
         PlainRecord("ругнись", "_ABUSE_") +
         PlainRecord("закрой", "_CLOSE_пока") +
         PlainRecord("помаши", "/me машет") +
         PlainRecord("disconnect", "bye");
}

#endif  // BESEDKA_TESTS_SESSION_TEST_KB_H_
