// The files around the session going wrong: a chat log that cannot be
// written, a knowledge base that is a folder, missing, empty, cut short or
// huge.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "window/core/chat_session.h"
#include "window/core/chat_view.h"

namespace {

namespace fs = std::filesystem;

// Feeds broken paths and damaged files to the chat session and the knowledge base, and checks both
// what is reported and what state survives. Each test works in its own scratch folder, made before
// it and removed after it. Knowledge base texts are written in plain form, cut or repeated as
// needed, and only then scrambled and saved for loading.
class FileFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time in separate folders.
    dir = fs::temp_directory_path() /
          ("besedka_faults_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers of an earlier run that had the same process id.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const fs::path path = dir / name;
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the path is returned. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path dir;
};

TEST_F(FileFaultsTest, AChatLogThatCannotBeWrittenIsReportedAndClosingGoesOn) {
  fs::create_directories(dir / "a folder");
  WriteFile("plain file", "x");
  // Three ways to fail: the target is itself a folder, its parent does not exist, its parent is a
  // plain file.
  const std::string paths[] = {(dir / "a folder").string(), (dir / "missing" / "ChatLog.txt").string(),
                               (dir / "plain file" / "ChatLog.txt").string()};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    CLineListView view;
    ChatSessionEnv env;
    env.host = "127.0.0.1:1";
    env.chatLogPath = path;
    env.sleep = [](std::chrono::milliseconds) {};
    CChatSession session(view, env);
    view.AppendRow("line");
    EXPECT_FALSE(session.AppendChatLog());
    session.OnCancel();
    // One error comes from the direct call and one from OnCancel, which tries the log again;
    // neither adds a row to the chat.
    EXPECT_EQ(2u, view.Errors().size());
    EXPECT_EQ(Win("Не удалось записать журнал чата в файл ") + PathToWin(path), view.Errors()[0]);
    EXPECT_EQ(1, view.RowCount());
  }
}

TEST_F(FileFaultsTest, AKnowledgeBaseThatIsAFolderOrMissingLeavesTheEngineAsItWas) {
  const std::string good = WriteFile(
      "good.zn", Scramble(Win("\x0bПроба\x01привет\x0aПривет!\x01пока\x0aПока!")));
  CKnowledgeBase kb;
  // A good base goes in first, so that the failed loads below have something to lose.
  ASSERT_TRUE(kb.Load(good));
  ASSERT_EQ(2u, kb.RecordCount());
  fs::create_directories(dir / "folder.zn");
  for (const fs::path& bad : {dir / "folder.zn", dir / "missing.zn"}) {
    SCOPED_TRACE(bad.string());
    EXPECT_EQ(bad.filename() == "missing.zn" ? LoadStatus::kMissing : LoadStatus::kUnreadable,
              kb.Load(bad.string()).status);
    EXPECT_EQ(2u, kb.RecordCount());
    EXPECT_EQ(Win("Проба"), kb.Header()[0]);
  }

  CLineListView view;
  ChatSessionEnv env;
  env.host = "127.0.0.1:1";
  CChatSession session(view, env);
  EXPECT_FALSE(session.LoadKnowledgeBase((dir / "folder.zn").string()));
  EXPECT_EQ((std::vector<std::string>{
                Win("[Не удалось загрузить базу знаний: ") + PathToWin((dir / "folder.zn").string()) + "]",
                Win("[Причина: файл не читается]")}),
            view.Rows());
}

TEST_F(FileFaultsTest, EmptyTruncatedAndHugeKnowledgeBasesLoad) {
  CKnowledgeBase kb;
  ASSERT_TRUE(kb.Load(WriteFile("empty.zn", "")));
  EXPECT_EQ(1u, kb.RecordCount());
  EXPECT_EQ("", kb.Header()[0]);
  EXPECT_EQ("", kb.Answer(Win("привет")));

  const std::string plain = Win("\x0bПроба\x01привет\x02\x03\x04" "Автор\x0aПривет!\x01пока\x0aПока!");
  // Tries every proper prefix, from the lone first byte up to all but the last; 9 bytes, for
  // example, end after two letters of the first keyword.
  for (std::size_t cut = 1; cut < plain.size(); ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(kb.Load(WriteFile("cut.zn", Scramble(plain.substr(0, cut)))));
    EXPECT_GE(kb.RecordCount(), 1u);
    EXPECT_EQ(kb.Records().size(), kb.RecordCount());
  }

  // 24 MiB: half a million records and a last one cut short.
  const std::string record = Win("\x01слово\x02не\x03\x04" "Автор\x0aОтвет один|Ответ два");
  std::string huge = Win("\x0bБольшая");
  while (huge.size() < (24u << 20)) huge += record;
  huge += record.substr(0, 5);
  // The header takes 8 bytes and the cut record 5, so subtracting 9 leaves the whole records plus
  // 4 bytes, which the division by 37 drops; the 1 added counts the cut record.
  const std::uint32_t records = static_cast<std::uint32_t>((huge.size() - 9) / record.size()) + 1;
  ASSERT_TRUE(kb.Load(WriteFile("huge.zn", Scramble(huge))));
  EXPECT_EQ(records, kb.RecordCount());
  EXPECT_EQ(Win("Большая"), kb.Header()[0]);
  EXPECT_EQ(Win("Ответ один"), kb.Answer(Win("слово")));
}

}  // namespace
