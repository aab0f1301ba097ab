#include "tools/chatd/chat_stream.h"

#include <thread>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(250);

}  // namespace

CStreamResponse::CStreamResponse(std::shared_ptr<CChatStream> stream, std::string head, StreamPacing pacing)
    : m_stream(std::move(stream)), m_head(std::move(head)), m_pacing(pacing) {}

void CStreamResponse::Run(HttpStreamSink& sink) {
  using Clock = std::chrono::steady_clock;
  if (!sink.Write(m_head)) return;
  auto lastWrite = Clock::now();
  std::this_thread::sleep_for(m_pacing.firstPieceGap);
  for (;;) {
    const CChatStream::Batch batch = m_stream->Wait(kPollInterval);
    if (!batch.data.empty()) {
      // All that is queued goes at once, as fast as the reader takes it: the
      // channel's budget keeps a burst below what ends the chat client's
      // stream, and only a reader slower than the channel falls behind.
      if (!sink.Write(batch.data)) return;
      lastWrite = Clock::now();
    }
    if (batch.closed) {
      // The end of the stream is the end of the connection.
      if (!batch.tail.empty()) sink.Write(batch.tail);
      return;
    }
    if (batch.data.empty() && Clock::now() - lastWrite >= m_pacing.heartbeat) {
      if (!sink.Write("\n")) return;
      lastWrite = Clock::now();
    }
  }
}
