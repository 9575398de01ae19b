// vesk-miner: parses the command line, runs one command and turns its result into the exit status.
#include <fmt/format.h>

#include <new>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "miner/cli.hpp"
#include "miner/commands/commands.hpp"
#include "miner/report.hpp"
#include "platform/platform.hpp"

namespace {

using namespace vesk::miner;

Outcome dispatch(const Cli& cli) {
    return std::visit(
        [](const auto& command) -> Outcome {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, Keygen>) return run_keygen(command);
            else if constexpr (std::is_same_v<T, Mine>) return run_mine(command);
            else if constexpr (std::is_same_v<T, Batch>) return run_batch(command);
            else return run_verify(command);
        },
        cli.command);
}

// Runs the command; running out of memory is reported like any other failure of the command.
Outcome run(const Cli& cli) {
    try {
        return dispatch(cli);
    } catch (const vesk::platform::AllocationFailure& e) {
        return std::unexpected(Error(fmt::format("cannot allocate {} bytes of memory for the dataset", e.bytes())));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error("out of memory"));
    }
}

}  // namespace

int main(int argc, char** argv) {
    vesk::platform::init_console();
    const std::vector<std::string> args(argv, argv + argc);
    auto cli = parse_cli(args);
    if (!cli) {
        const CliExit& exit = cli.error();
        if (exit.to_stderr) vesk::platform::write_stderr(exit.text);
        else vesk::platform::write_stdout(exit.text);
        return exit.status;
    }
    Outcome outcome = run(*cli);
    if (!outcome) {
        vesk::platform::write_stderr(render_report(outcome.error()));
        return 1;
    }
    return 0;
}
