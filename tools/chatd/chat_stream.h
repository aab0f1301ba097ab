// One member's channel stream on the wire: the stream's first piece, then
// what the core queues for it as fast as the reader takes it, and a newline
// now and then while the channel is quiet, so that a reader
// that has gone away is noticed. Runs on the connection's own thread.
#ifndef BESEDKA_TOOLS_CHATD_CHAT_STREAM_H_
#define BESEDKA_TOOLS_CHATD_CHAT_STREAM_H_

#include <chrono>
#include <memory>
#include <string>

#include "tools/chatd/chat_core.h"
#include "tools/chatd/http_front.h"

struct StreamPacing {
  // After the first piece, messages wait this long, so that a reader that
  // drops whatever arrives first (as the chat client does) does not lose
  // one with it.
  std::chrono::milliseconds firstPieceGap{100};
  std::chrono::milliseconds heartbeat{10000};  // a newline after this much quiet
};

class CStreamResponse {
 public:
  CStreamResponse(std::shared_ptr<CChatStream> stream, std::string head, StreamPacing pacing);
  CStreamResponse(const CStreamResponse&) = delete;
  CStreamResponse& operator=(const CStreamResponse&) = delete;

  // Writes until the core closes the stream (its last piece included) or a
  // write fails.
  void Run(HttpStreamSink& sink);

  const std::shared_ptr<CChatStream>& Stream() const { return m_stream; }

 private:
  const std::shared_ptr<CChatStream> m_stream;
  const std::string m_head;
  const StreamPacing m_pacing;
};

#endif  // BESEDKA_TOOLS_CHATD_CHAT_STREAM_H_
