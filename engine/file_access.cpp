#include "engine/file_access.h"

#include "engine/parallel_parts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Texts smaller than this per thread are handled on the calling thread.
constexpr std::size_t kMinPartBytes = std::size_t{1} << 20;
constexpr unsigned kMaxParts = 16;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

unsigned PartsForBytes(std::size_t size) { return PartsFor(size, kMinPartBytes, kMaxParts); }

bool ReadWholeFile(const std::string& path, FileBytes* bytes) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) return false;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // One byte more than the expected length, so a regular file is read in a
  // single call that ends short at its end; anything else grows as it comes.
  std::size_t capacity = error ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1;
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  AskForLargePages(buffer.get(), capacity);
  // A large regular file is read in parts on several threads; the single
  // read below remains for the rest and whenever that fails.
  const unsigned parts = error ? 1 : PartsForBytes(static_cast<std::size_t>(size));
  // Its pages are set up on every part's thread first: the reads then copy
  // into memory that is already there.
  if (parts > 1) PopulateInParts(buffer.get(), capacity, parts);
  if (parts > 1 && ReadFileInParts(file.get(), buffer.get(), static_cast<std::size_t>(size), parts)) {
    bytes->data = std::move(buffer);
    bytes->size = static_cast<std::size_t>(size);
    return true;
  }
  std::size_t used = 0;
  for (;;) {
    used += std::fread(buffer.get() + used, 1, capacity - used, file.get());
    if (used < capacity) break;
    auto larger = std::make_unique_for_overwrite<char[]>(capacity * 2);
    std::memcpy(larger.get(), buffer.get(), used);
    buffer = std::move(larger);
    capacity *= 2;
  }
  if (std::ferror(file.get()) != 0) return false;
  bytes->data = std::move(buffer);
  bytes->size = used;
  return true;
}
