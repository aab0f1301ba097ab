// The engine's reading of whole files and its hints about fresh memory.
// ReadWholeFile is written once over three platform calls; the build picks
// their implementation: file_access_posix.cpp (pread, madvise) on POSIX
// systems, file_access_portable.cpp (the standard library only, hints that
// do nothing) elsewhere. Internal to the engine; any thread.
#ifndef BESEDKA_ENGINE_FILE_ACCESS_H_
#define BESEDKA_ENGINE_FILE_ACCESS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

// The bytes of a whole file, in a buffer that is not cleared first.
struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

// Reads the whole file into *bytes, a large one in parts on several
// threads where the platform can. False when it cannot be opened or a read
// fails before its end (a directory, an I/O error).
bool ReadWholeFile(const std::string& path, FileBytes* bytes);

// How many threads a job over size bytes of text runs on: one per
// megabyte, up to the core count and at most 16.
unsigned PartsForBytes(std::size_t size);

// The platform calls.

// Reads bytes [0, size) of the open file into buffer, in parts on threads
// of their own. False when the platform cannot, when some range comes back
// short, or when the file holds more than size bytes: the caller then reads
// it in one go.
bool ReadFileInParts(std::FILE* file, char* buffer, std::size_t size, unsigned parts);

// A hint that fresh memory may be backed by large pages: setting up a
// million records then takes far fewer page faults.
void AskForLargePages(void* data, std::size_t bytes);

// Asks the system to set up the pages of fresh memory now, each part on a
// thread of its own, instead of one page fault at a time as it is first
// written. Only a hint: nothing happens where the system cannot.
void PopulateInParts(void* data, std::size_t bytes, unsigned parts);

// Memory taken from the system directly, bytes rounded up to whole pages,
// and handed back to it when freed: the large scratch tables of a load do
// not stay behind in the allocator's free lists once it is over. Throws
// std::bad_alloc when there is none.
void* AllocatePages(std::size_t bytes);
void FreePages(void* data, std::size_t bytes);

// An allocator for the scratch tables of a large job: blocks of
// kPagesFrom bytes or more come from AllocatePages, smaller ones from new.
template <typename T>
struct CPageAllocator {
  using value_type = T;
  static constexpr std::size_t kPagesFrom = std::size_t{64} << 10;

  CPageAllocator() = default;
  template <typename U>
  CPageAllocator(const CPageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    return static_cast<T*>(bytes >= kPagesFrom ? AllocatePages(bytes) : ::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kPagesFrom) {
      FreePages(p, bytes);
    } else {
      ::operator delete(p);
    }
  }
  template <typename U>
  bool operator==(const CPageAllocator<U>&) const {
    return true;
  }
};

// CPageAllocator for tables that are filled after they are sized: resize
// leaves the new elements as they come (default-initialised), so that the
// pages are written once, by whoever fills them.
template <typename T>
struct CUnfilledPageAllocator : CPageAllocator<T> {
  CUnfilledPageAllocator() = default;
  template <typename U>
  CUnfilledPageAllocator(const CUnfilledPageAllocator<U>&) {}

  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

#endif  // BESEDKA_ENGINE_FILE_ACCESS_H_
