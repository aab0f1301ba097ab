// CAppendFile on POSIX: O_APPEND makes the kernel put every write at the
// end of the file, whoever else writes it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/bot/append_file.h"

bool CAppendFile::Open(const std::string& path) {
  Close();
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  m_handle = fd;
  struct stat st {};
  m_regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return true;
}

bool CAppendFile::Write(std::string_view bytes) {
  if (!IsOpen()) return false;
  ssize_t n;
  do {
    n = ::write(static_cast<int>(m_handle), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  // A second write for the rest would no longer be atomic: another
  // writer's line could fall between the two.
  return n == static_cast<ssize_t>(bytes.size());
}

bool CAppendFile::Sync() {
  if (!IsOpen()) return false;
  // fsync refuses a device such as /dev/null (EINVAL): nothing to keep there.
  return !m_regular || ::fsync(static_cast<int>(m_handle)) == 0;
}

bool CAppendFile::StillAt(const std::string& path) const {
  if (!IsOpen()) return false;
  if (!m_regular) return true;
  struct stat open {};
  struct stat named {};
  if (::fstat(static_cast<int>(m_handle), &open) != 0) return false;
  if (::stat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void CAppendFile::Close() {
  if (!IsOpen()) return;
  ::close(static_cast<int>(m_handle));
  m_handle = kNoHandle;
}
