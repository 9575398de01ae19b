// Standard output and standard error: UTF-8 output, terminal detection, unbuffered writes.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <system_error>

namespace vesk::platform {

// Prepares the console for UTF-8 output (a no-op where it already is).
void init_console();
bool stderr_is_terminal();
// Whether standard error is a terminal that interprets control sequences such as "\x1b[K",
// rather than showing them as characters: a Windows console only once it has taken virtual
// terminal processing (init_console asks for it; a legacy console refuses it).
bool stderr_interprets_control_sequences();
// How many columns a line written to standard output (or standard error) can fill on its terminal
// before the terminal breaks it; none when the stream is not a terminal or its width is unknown.
std::optional<std::size_t> stdout_columns();
std::optional<std::size_t> stderr_columns();
// Writes and flushes at once. A failed write to standard output (a full disk, a closed pipe)
// is returned, since the report it carries is lost; one to standard error has nowhere to go.
std::expected<void, std::error_code> write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// Whether the program runs in a console of its own, as when it is started from the file
// manager (a double-click on Windows): the console serves this process alone and standard input
// reads from it, so the window closes as soon as the program ends. Never on POSIX, where a
// terminal always belongs to the shell or program that started this one.
bool console_is_own();
// Waits until a line ends on standard input (Enter) or the input ends.
void wait_for_enter();

}  // namespace vesk::platform
