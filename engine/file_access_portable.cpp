// The platform calls of file_access.h where the engine knows no faster
// ones (Windows, for now): files are read in one go, the memory hints do
// nothing, and pages come from the standard allocator.
#include "engine/file_access.h"

bool ReadFileInParts(std::FILE*, char*, std::size_t, unsigned) { return false; }

void AskForLargePages(void*, std::size_t) {}

void PopulateInParts(void*, std::size_t, unsigned) {}

void* AllocatePages(std::size_t bytes) { return ::operator new(bytes); }

void FreePages(void* data, std::size_t) { ::operator delete(data); }
