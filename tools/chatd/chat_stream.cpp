#include "tools/chatd/chat_stream.h"

#include <thread>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(250);
constexpr std::size_t kSliceBytes = 4096;
constexpr auto kSlicePause = std::chrono::milliseconds(25);

}  // namespace

std::string TakeSlice(std::string& pending) {
  std::size_t end = pending.find('\n');
  end = end == std::string::npos ? pending.size() : end + 1;
  while (end < pending.size()) {
    std::size_t next = pending.find('\n', end);
    next = next == std::string::npos ? pending.size() : next + 1;
    if (next > kSliceBytes) break;
    end = next;
  }
  std::string slice = pending.substr(0, end);
  pending.erase(0, end);
  return slice;
}

CStreamResponse::CStreamResponse(std::shared_ptr<CChatStream> stream, std::string head, StreamPacing pacing)
    : m_stream(std::move(stream)), m_head(std::move(head)), m_pacing(pacing) {}

void CStreamResponse::Run(HttpStreamSink& sink) {
  using Clock = std::chrono::steady_clock;
  if (!sink.Write(m_head)) return;
  auto lastWrite = Clock::now();
  std::this_thread::sleep_for(m_pacing.firstPieceGap);
  std::string pending;  // taken from the stream, not yet written
  for (;;) {
    if (pending.empty()) {
      CChatStream::Batch batch = m_stream->Wait(kPollInterval);
      pending = std::move(batch.data);
      if (pending.empty() && batch.closed) {
        // The end of the stream is the end of the connection.
        if (!batch.tail.empty()) sink.Write(batch.tail);
        return;
      }
    }
    if (!pending.empty()) {
      // The chat client ends its stream on a piece of 20024 bytes or more,
      // so a burst goes out in slices with a pause between them.
      if (!sink.Write(TakeSlice(pending))) return;
      lastWrite = Clock::now();
      if (!pending.empty()) std::this_thread::sleep_for(kSlicePause);
    } else if (Clock::now() - lastWrite >= m_pacing.heartbeat) {
      if (!sink.Write("\n")) return;
      lastWrite = Clock::now();
    }
  }
}
