// RunBot in-process against a transport that routes each URL: a login page
// with one channel, a stream that cannot be opened, and requests that are
// answered.
#include "tools/bot/bot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "server/koi8.h"
#include "server/requests.h"

namespace {

namespace fs = std::filesystem;

// Calls RunBot inside the test process with an HttpFactory that touches no network. A transfer
// chooses its result from the URL given to Open and records that URL in a list shared with the
// other transfers of the same CRoutedHttp, so the test can check the requests after the run. The
// bot's output and error streams are temporary files read back once RunBot has returned, while the
// chat log is a real file in a folder named after the process id.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bot has just written to this stream, so the position is at its end; the rewind also makes
// the switch from writing to reading on one FILE valid.
std::string ReadAll(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

// The login page as the chat server sends it: the ticket, and the channel
// 200 characters further on.
std::string LoginPage(const std::string& channel) {
  // The quote after T12345 ends the ticket; the test later expects exactly T12345 in the leave
  // URL.
  std::string page = "<html>ticket=T12345'" + std::string(200, ' ') + "name=\"channel\" value=\"" +
                     channel + "\"></html>";
  WinToKoi(page);
  return page;
}

class CRoutedHttp {
 public:
  HttpFactory Factory() {
    // The lambda holds the shared state and not this object, so a transfer stays valid even if it
    // outlives the CRoutedHttp.
    auto shared = m_shared;
    return [shared]() -> std::unique_ptr<HttpGet> { return std::make_unique<Transfer>(shared); };
  }
  std::vector<std::string> Urls() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->urls;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> urls;  // Guarded by mutex.
  };
  class Transfer : public HttpGet {
   public:
    explicit Transfer(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    bool Open(const std::string& url) override {
      std::lock_guard<std::mutex> lock(m_shared->mutex);
      // Recorded before the refusal below, so the stream that fails to open still counts as a
      // request.
      m_shared->urls.push_back(url);
      if (url.find("/pframe?") != std::string::npos) return false;
      m_body = url.find("/?username=") != std::string::npos ? LoginPage(Win("Общий")) : "ok";
      return true;
    }
    // Reaches 0 once Read has taken the whole body, which marks the end of the answer.
    std::size_t WaitAvailable() override { return m_body.size(); }
    std::string Read(std::size_t n) override {
      std::string piece = m_body.substr(0, n);
      m_body.erase(0, n);
      return piece;
    }
    void Close() override {}
    void Abort() override {}

   private:
    std::shared_ptr<Shared> m_shared;
    std::string m_body;
  };
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

TEST(RunBotTest, AStreamThatCannotBeOpenedEndsTheBotAfterClosing) {
  const fs::path dir = fs::temp_directory_path() / ("besedka_runbot_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  BotOptions options;
  options.host = "chat.test";
  options.login = "bot";
  options.channel = Win("Общий");
  options.kbPath = (dir / "none.zn").string();
  options.logPath = (dir / "ChatLog.txt").string();
  CRoutedHttp http;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(out && err);

  EXPECT_EQ(1, RunBot(options, "pw", http.Factory(), std::make_shared<CBotControl>(), out, err));

  EXPECT_EQ("Ошибка! Не могу открыть поток канала.\n", ReadAll(err));
  const std::string shown = "[Не удалось загрузить базу знаний: " + options.kbPath +
                            "]\n[Причина: файла нет]\n[Вход на канал Общий]\n";
  EXPECT_EQ(shown, ReadAll(out));
  EXPECT_EQ(Win("[Не удалось загрузить базу знаний: " + options.kbPath + "]\r\n") +
                Win("[Причина: файла нет]\r\n[Вход на канал Общий]\r\n"),
            ReadFile(options.logPath));
  // Still in a session as far as the window is concerned: it leaves.
  const std::vector<std::string> urls = http.Urls();
  // The login page, the refused stream and the request to leave, which is therefore at index 2.
  ASSERT_EQ(3u, urls.size());
  EXPECT_EQ(ComposeLeaveUrl("chat.test", "bot", "T12345", Win("Общий")), urls[2]);
  std::fclose(out);
  std::fclose(err);
  fs::remove_all(dir);
}

}  // namespace
