// The platform calls of file_access.h where the engine knows no faster
// ones (Windows, for now): files are read in one go, and the memory hints
// do nothing.
#include "engine/file_access.h"

bool ReadFileInParts(std::FILE*, char*, std::size_t, unsigned) { return false; }

void AskForLargePages(void*, std::size_t) {}

void PopulateInParts(void*, std::size_t, unsigned) {}
