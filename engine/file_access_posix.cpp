// The platform calls of file_access.h on POSIX systems.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include "engine/file_access.h"
#include "engine/parallel_parts.h"

// Older C libraries lack the name; the kernel's number is fixed. A kernel
// that does not know it refuses the call, which is only a hint.
#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif

// Every part reads its own range with pread, which leaves the file position alone: the threads do
// not disturb each other, and a caller that falls back to fread still starts at the beginning.
// parts must not be 0.
bool ReadFileInParts(std::FILE* file, char* buffer, std::size_t size, unsigned parts) {
  const int fd = ::fileno(file);
  if (fd < 0) return false;
  // One char per part rather than vector<bool>, whose packed bits could not be written from
  // several threads at once.
  std::vector<char> shortRead(parts, 0);
  const std::size_t step = size / parts;
  RunParts(parts, [&](unsigned k) {
    std::size_t from = step * k;
    // The last part also takes the remainder: 10 bytes in 3 parts are read as 0-3, 3-6 and 6-10.
    const std::size_t to = k + 1 == parts ? size : from + step;
    while (from < to) {
      const ssize_t n = ::pread(fd, buffer + from, to - from, static_cast<off_t>(from));
      if (n < 0 && errno == EINTR) continue;
      // 0 means the file ended before this range did, so it counts as a failure like an error.
      if (n <= 0) {
        shortRead[k] = 1;
        return;
      }
      from += static_cast<std::size_t>(n);
    }
  });
  if (std::find(shortRead.begin(), shortRead.end(), 1) != shortRead.end()) return false;
  char extra;
  // Only an end of file exactly at size proves that the buffer holds the whole file.
  return ::pread(fd, &extra, 1, static_cast<off_t>(size)) == 0;
}

void AskForLargePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  // The start is rounded up and the end down, so only large pages wholly inside the block are
  // advised; a block holding none gets no call.
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLargePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void PopulateInParts(void* data, std::size_t bytes, unsigned parts) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kPage = 4096;
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  if (to <= from) return;
  // Rounded up to whole pages, so later parts may have nothing to do: 5 pages in 4 parts give a
  // step of 2, and the fourth part would start past the end.
  const std::uintptr_t step = ((to - from) / parts + kPage - 1) & ~(kPage - 1);
  RunParts(parts, [&](unsigned k) {
    const std::uintptr_t a = from + step * k;
    const std::uintptr_t b = std::min(to, a + step);
    if (a < b) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
  });
#else
  (void)data;
  (void)bytes;
  (void)parts;
#endif
}

void* AllocatePages(std::size_t bytes) {
  void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  return data;
}

// bytes must be the size given to AllocatePages, since munmap releases just the range it is told.
void FreePages(void* data, std::size_t bytes) { ::munmap(data, bytes); }
