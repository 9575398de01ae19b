#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/keys.hpp"
#include "miner/commands/commands.hpp"
#include "miner/console.hpp"
#include "miner/identity.hpp"
#include "miner/outputs.hpp"
#include "platform/command_line.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"

namespace vesk::miner {

Outcome run_keygen(const Keygen& args) {
    const std::string shown = platform::display_path(args.out);
    auto refuse = [&] { return std::unexpected(Error(fmt::format("{} already exists; refusing to overwrite an identity", shown))); };

    if (platform::path_exists(args.out)) return refuse();

    SecretKey key = new_secret_key();
    // Exclusive creation: whatever appears at the path after the check above is refused too.
    // What an interrupted write left aside there goes back (and is then refused), or is named.
    std::vector<std::filesystem::path> left;
    platform::WriteOptions options;
    options.left_aside = &left;
    auto written = write_new_identity(args.out, key, options);
    for (const auto& aside : left)
        platform::write_stderr(left_aside_note(aside, args.out));
    if (!written) {
        if (written.error() == std::errc::file_exists) return refuse();
        return std::unexpected(file_error("writing", args.out, written.error()));
    }

    print_line("IDENTITY CREATED");
    print_line(report_line("pk", to_hex(key.public_key().to_bytes()), KEYGEN_WIDTH));
    print_line(report_line("file", shown, KEYGEN_WIDTH));
    print_line("Keep this file safe. The secret key IS your miner identity.");
    return {};
}

}  // namespace vesk::miner
