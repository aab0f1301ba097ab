// SystemLocalTime on Windows.
#include "engine/local_time.h"

// Converts the current time into its own local struct, so concurrent calls share no buffer.
std::tm SystemLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  return local;
}
