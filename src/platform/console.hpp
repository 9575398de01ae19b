// Standard output and standard error: UTF-8 output, terminal detection, unbuffered writes.
#pragma once

#include <string_view>

namespace vesk::platform {

// Prepares the console for UTF-8 output (a no-op where it already is).
void init_console();
bool stderr_is_terminal();
// Writes and flushes at once.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

}  // namespace vesk::platform
