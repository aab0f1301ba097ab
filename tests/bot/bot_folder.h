// The folder each besedka-bot test works in: a fresh one per test under the
// system's temporary folder, named after the test, and the files a bot
// starts from. Header-only.
#ifndef BESEDKA_TESTS_BOT_BOT_FOLDER_H_
#define BESEDKA_TESTS_BOT_BOT_FOLDER_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"

// prefix_PID_TEST under the temporary folder, emptied and made anew.
inline std::filesystem::path FreshTestFolder(const std::string& prefix) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      (prefix + "_" + std::to_string(::getpid()) + "_" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// What a bot is started with in dir: kb.zn, a base of one record named
// TestKb ("привет" answered "Ку!"), and pw, the password "secret".
inline void WriteBotFiles(const std::filesystem::path& dir) {
  std::ofstream(dir / "kb.zn", std::ios::binary)
      << Scramble(std::string("\x0BTestKb\x01") + Win("привет") + "\x0A" + Win("Ку!"));
  std::ofstream(dir / "pw") << "secret\n";
}

#endif  // BESEDKA_TESTS_BOT_BOT_FOLDER_H_
