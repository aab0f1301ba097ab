#include "tools/chatd/console.h"

// A terminal on Linux takes the UTF-8 bytes as they are, and the C
// library already writes a terminal's stderr a call at a time.
void PrepareConsole() {}
