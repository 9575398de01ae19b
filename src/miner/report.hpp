// The front end's error value (a message over an ordered chain of causes) and its report.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "effort/error.hpp"

namespace vesk::miner {

struct Error {
    std::string message;
    std::vector<std::string> causes;  // outermost first

    explicit Error(std::string msg) : message(std::move(msg)) {}
    // Wraps this error under `ctx`: ctx becomes the message, the old message the first cause.
    Error context(std::string ctx) && {
        causes.insert(causes.begin(), std::move(message));
        message = std::move(ctx);
        return std::move(*this);
    }
};

// A failed file operation: the context "{action} {path}" ("reading id.json", "writing
// proof-1.bin", "creating out") over its cause, the operating system's error or a message of
// its own. The path shows as the user gave it.
Error file_error(std::string_view action, const std::filesystem::path& path, const std::error_code& cause);
Error file_error(std::string_view action, const std::filesystem::path& path, std::string cause);

// The engine's error as a one-line message.
Error engine_error(const EffortError& error);

// "Error: {message}\n" then, with causes, "\nCaused by:\n" and the causes (four spaces for a
// single one; numbered from 0, right-aligned in five columns, for several).
std::string render_report(const Error& error);

}  // namespace vesk::miner
