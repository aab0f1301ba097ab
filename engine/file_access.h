// The engine's reading of whole files and its hints about fresh memory.
// ReadWholeFile is written once over three platform calls; the build picks
// their implementation: file_access_posix.cpp (pread, madvise) on POSIX
// systems, file_access_portable.cpp (the standard library only, hints that
// do nothing) elsewhere. Internal to the engine; any thread.
#ifndef BESEDKA_ENGINE_FILE_ACCESS_H_
#define BESEDKA_ENGINE_FILE_ACCESS_H_

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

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

#endif  // BESEDKA_ENGINE_FILE_ACCESS_H_
