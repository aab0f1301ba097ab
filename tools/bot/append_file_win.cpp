// CAppendFile on Windows: a handle opened with FILE_APPEND_DATA only (no
// FILE_WRITE_DATA) has every WriteFile put at the end of the file, whoever
// else writes it. FILE_SHARE_DELETE lets the log be moved away (rotated)
// while the bot has it open.
#include <windows.h>

#include <string>

#include "tools/bot/append_file.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  if (!GetFileInformationByHandle(a, &ia) || !GetFileInformationByHandle(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace

bool CAppendFile::Open(const std::string& path) {
  Close();
  const std::wstring wide = Wide(path);
  if (wide.empty()) return false;
  HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  m_handle = reinterpret_cast<std::intptr_t>(file);
  m_regular = GetFileType(file) == FILE_TYPE_DISK;
  return true;
}

bool CAppendFile::Write(std::string_view bytes) {
  if (!IsOpen()) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(AsHandle(m_handle), bytes.data(), static_cast<DWORD>(bytes.size()),
                            &written, nullptr);
  return ok && written == bytes.size();
}

bool CAppendFile::Sync() {
  if (!IsOpen()) return false;
  // NUL and consoles take no flush: nothing to keep there.
  return !m_regular || FlushFileBuffers(AsHandle(m_handle));
}

bool CAppendFile::StillAt(const std::string& path) const {
  if (!IsOpen()) return false;
  if (!m_regular) return true;
  // A removed file the bot still holds open keeps its name until the
  // handle is closed: it counts as gone.
  FILE_STANDARD_INFO standard{};
  if (GetFileInformationByHandleEx(AsHandle(m_handle), FileStandardInfo, &standard, sizeof standard) &&
      standard.DeletePending)
    return false;
  const std::wstring wide = Wide(path);
  HANDLE named = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  const bool same = SameFile(AsHandle(m_handle), named);
  CloseHandle(named);
  return same;
}

void CAppendFile::Close() {
  if (!IsOpen()) return;
  CloseHandle(AsHandle(m_handle));
  m_handle = kNoHandle;
}
