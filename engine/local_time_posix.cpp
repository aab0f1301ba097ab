// SystemLocalTime on POSIX systems.
#include "engine/local_time.h"

std::tm SystemLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}
