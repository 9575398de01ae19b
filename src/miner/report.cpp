#include "miner/report.hpp"

#include <fmt/format.h>

#include <string_view>

#include "platform/command_line.hpp"

namespace vesk::miner {

namespace {

// Appends `text` after `first_prefix`, continuing each further line of it under `indent`.
void append_indented(std::string& out, std::string_view first_prefix, std::string_view indent,
                     std::string_view text) {
    out += first_prefix;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        out += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += '\n';
        // Tested after the newline is added, so empty text still yields one line, and text ending
        // in a newline yields a last line of indent alone.
        if (end == std::string_view::npos) break;
        start = end + 1;
        out += indent;
    }
}

}  // namespace

Error file_error(std::string_view action, const std::filesystem::path& path, const std::error_code& cause) {
    return file_error(action, path, cause.message());
}

Error file_error(std::string_view action, const std::filesystem::path& path, std::string cause) {
    return Error(std::move(cause)).context(fmt::format("{} {}", action, platform::display_path(path)));
}

Error engine_error(const EffortError& error) { return Error(error.message()); }

std::string render_report(const Error& error) {
    std::string out = "Error: " + error.message + "\n";
    if (error.causes.empty()) return out;
    out += "\nCaused by:\n";
    if (error.causes.size() == 1) {
        append_indented(out, "    ", "    ", error.causes.front());
        return out;
    }
    // The number and ": " fill seven columns, as in "    0: ", so further lines of a cause get
    // seven spaces to line up.
    for (std::size_t i = 0; i < error.causes.size(); ++i)
        append_indented(out, fmt::format("{:>5}: ", i), "       ", error.causes[i]);
    return out;
}

}  // namespace vesk::miner
