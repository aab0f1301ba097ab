// Turns what a Windows console hands over when it reads typed lines (UTF-16
// with CR LF line ends, in pieces of any length) into the UTF-8 with LF
// line ends that besedka-kb reads everywhere. Plain C++, so it is tested on
// every platform.
#ifndef BESEDKA_TOOLS_KB_CONSOLE_INPUT_H_
#define BESEDKA_TOOLS_KB_CONSOLE_INPUT_H_

#include <string>
#include <string_view>

class CConsoleInputDecoder {
 public:
  // Appends the UTF-8 of the next piece to *out. A surrogate pair or a
  // CR LF cut between two pieces is completed by the next one; a surrogate
  // without its other half becomes U+FFFD.
  void Feed(std::u16string_view units, std::string* out);

 private:
  void Append(char32_t code, std::string* out);

  char16_t m_high = 0;      // a high surrogate waiting for its low half
  bool m_pendingCr = false;  // a CR waiting to see whether LF follows
};

#endif  // BESEDKA_TOOLS_KB_CONSOLE_INPUT_H_
