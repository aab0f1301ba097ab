// Cuts chat messages out of the converted (Windows-1251) pieces of a channel
// stream and composes each as a ChatLine:
//   [">"] time(10) " [" nick "]" " " text
// The unscanned rest of a piece (behind the last message found, or the whole
// piece when none was) is kept and put in front of the next piece, so a
// message cut between pieces is found once it is complete. A rest longer
// than kMaxCarryBytes is dropped. Pure; owned and used by one thread.
#ifndef BESEDKA_SERVER_MESSAGE_EXTRACTOR_H_
#define BESEDKA_SERVER_MESSAGE_EXTRACTOR_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CMessageExtractor {
 public:
  static constexpr std::size_t kMaxCarryBytes = 20024;

  // Scans the kept rest followed by piece and returns the lines of every
  // message complete in it, in stream order.
  std::vector<std::string> Feed(std::string_view piece);

  // The bytes kept for the next Feed.
  const std::string& Carry() const { return m_carry; }

  // The messages of one text, scanned on its own; *stop (if given) is the
  // offset where scanning stopped: the "</FONT>" of the last message found,
  // or 0 when none was.
  static std::vector<std::string> Scan(std::string_view text, std::size_t* stop = nullptr);

 private:
  std::string m_carry;
};

#endif  // BESEDKA_SERVER_MESSAGE_EXTRACTOR_H_
