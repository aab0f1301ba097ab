// Windows: the console is set to UTF-8 and the streams to whole lines, as
// every Besedka program's (platform/windows/console_utf8.h). The server
// reads no console input.
#include "platform/windows/console_utf8.h"
#include "tools/chatd/console.h"

void PrepareConsole() { PrepareUtf8Console(false); }
