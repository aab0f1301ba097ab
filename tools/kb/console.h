// besedka-kb's standard streams, set up by the platform's own calls for the
// program's lifetime: bytes pass through unchanged (no line-end
// translation), so output equals on every platform, and a terminal reads
// and shows UTF-8.
#ifndef BESEDKA_TOOLS_KB_CONSOLE_H_
#define BESEDKA_TOOLS_KB_CONSOLE_H_

#include <memory>

class CConsole {
 public:
  // Sets the streams up. Construct one at the start of main, before any
  // input or output; the destructor puts the terminal back as it found it.
  CConsole();
  ~CConsole();
  CConsole(const CConsole&) = delete;
  CConsole& operator=(const CConsole&) = delete;

  bool InputIsTerminal() const { return m_inputIsTerminal; }
  bool ErrorIsTerminal() const { return m_errorIsTerminal; }

 private:
  // What the set-up changed, to put back; each platform has its own.
  struct Saved;
  std::unique_ptr<Saved> m_saved;
  bool m_inputIsTerminal = false;
  bool m_errorIsTerminal = false;
};

#endif  // BESEDKA_TOOLS_KB_CONSOLE_H_
