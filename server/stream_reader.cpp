/*
 * Reads a chat stream on a detached thread and passes its lines to a sink. Start puts the transfer
 * and the sink into a shared ReaderState and launches RunReader, which runs StreamReaderThread
 * behind a StoppableSink. Each piece after the first is converted to Windows-1251 and cut into
 * lines by the extractor. The handle reaches the thread only through that state: Stop sets a flag
 * and aborts the transfer, Join waits for done.
 */
#include "server/stream_reader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "server/koi8.h"
#include "server/message_extractor.h"
#include "server/piece_reader.h"
#include "server/query_url.h"

std::string ComposeStreamUrl(std::string_view host, std::string_view login,
                             std::string_view ticket, std::string_view channel) {
  return CQueryUrl(host, "/pframe")
      .Escaped("username", login)
      .Escaped("ticket", ticket)
      .Form("channel", channel)
      .Fixed("chpwd", "")
      .Url();
}

int StreamReaderThread(const std::string& streamUrl, HttpGet& http, LineSink& sink) {
  if (!http.OpenStream(streamUrl)) {
    http.Close();
    return 1;
  }
  CMessageExtractor extractor;
  CPieceReader pieces(http);
  bool first = true;
  while (!pieces.Done()) {
    std::string piece = pieces.Next();
    if (first) {
      // The page's head: it never carries a message to show.
      first = false;
    } else {
      KoiToWin(piece);
      for (const std::string& line : extractor.Feed(piece)) {
        if (!sink.HandOver(line)) {
          http.Close();
          return 0;
        }
      }
    }
  }
  // Closed before the last line goes out, because HandOver returns only once the line is handled
  // and the connection need not stay open that long.
  http.Close();
  sink.HandOver(kDisconnectLine);
  return 0;
}

namespace {

// What the reader thread and its handle share; either may outlive the other.
struct ReaderState {
  std::unique_ptr<HttpGet> http;
  std::shared_ptr<LineSink> sink;
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::condition_variable doneCv;
  bool done = false;  // Guarded by mutex.
};

// Passes lines on until the reader has been stopped.
class StoppableSink : public LineSink {
 public:
  explicit StoppableSink(ReaderState& state) : m_state(state) {}
  bool HandOver(const std::string& line) override {
    if (m_state.stopped.load()) return false;
    return m_state.sink->HandOver(line);
  }

 private:
  ReaderState& m_state;
};

class CStreamReaderImpl : public CStreamReader {
 public:
  explicit CStreamReaderImpl(std::shared_ptr<ReaderState> state) : m_state(std::move(state)) {}

  void Stop() override {
    // The flag goes first: the abort can end the read loop at once, and StoppableSink must by then
    // refuse the final "Disconnect!".
    m_state->stopped.store(true);
    m_state->http->Abort();
  }

  bool Join(int timeoutMs) override {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // The predicate covers a thread that ended before this call, when nobody was waiting for its
    // notification.
    return m_state->doneCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [this] { return m_state->done; });
  }

 private:
  std::shared_ptr<ReaderState> m_state;
};

void RunReader(std::shared_ptr<ReaderState> state, std::string streamUrl) {
  // The sink holds a reference into state, which this function's own pointer keeps alive even
  // after the handle is dropped.
  StoppableSink sink(*state);
  StreamReaderThread(streamUrl, *state->http, sink);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
  }
  state->doneCv.notify_all();
}

}  // namespace

std::unique_ptr<CStreamReader> CStreamReader::Start(std::string streamUrl, HttpFactory http,
                                                    std::shared_ptr<LineSink> sink) {
  auto state = std::make_shared<ReaderState>();
  state->http = http ? http() : nullptr;
  state->sink = std::move(sink);
  if (!state->http || !state->sink) return nullptr;
  try {
    // state is copied into the thread, not moved, since the handle made below needs it too.
    std::thread(RunReader, state, std::move(streamUrl)).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::make_unique<CStreamReaderImpl>(std::move(state));
}
