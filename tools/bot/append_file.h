// A file opened for appending, one implementation per platform
// (append_file_posix.cpp: O_APPEND; append_file_win.cpp: FILE_APPEND_DATA).
// Every Write lands at the file's end in one call, so the lines of two
// programs writing the same file never mix. Not copyable; used by one thread.
#ifndef BESEDKA_TOOLS_BOT_APPEND_FILE_H_
#define BESEDKA_TOOLS_BOT_APPEND_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

class CAppendFile {
 public:
  CAppendFile() = default;
  ~CAppendFile() { Close(); }
  CAppendFile(const CAppendFile&) = delete;
  CAppendFile& operator=(const CAppendFile&) = delete;

  // Opens path (UTF-8) for appending, creating it when missing and never
  // truncating it; an open file is closed first. False when it cannot.
  bool Open(const std::string& path);
  bool IsOpen() const { return m_handle != kNoHandle; }

  // Appends bytes with one write call; false when the file is not open or
  // the bytes did not all go out in that call.
  bool Write(std::string_view bytes);

  // Makes what has been written durable (fsync); false on failure. A file
  // that is not a regular one (/dev/null, NUL, a terminal, a pipe) has
  // nothing to make durable: true.
  bool Sync();

  // True while path still names the open file: false once it has been
  // moved away or removed (a rotated log), or cannot be looked at. A device
  // is never rotated: true while it is open.
  bool StillAt(const std::string& path) const;

  void Close();

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t m_handle = kNoHandle;  // a file descriptor, or a HANDLE
  bool m_regular = false;              // a file on a disk, not a device
};

#endif  // BESEDKA_TOOLS_BOT_APPEND_FILE_H_
