// vesk-miner: parses the command line, runs one command and turns its result into the exit status.
#include <string>
#include <system_error>
#include <vector>

#include "miner/cli.hpp"
#include "miner/console.hpp"
#include "miner/report.hpp"
#include "miner/run.hpp"
#include "platform/command_line.hpp"
#include "platform/console.hpp"

namespace {

// A report that could not be written to standard output is an error of its own.
int stdout_failed(const std::error_code& error) {
    using namespace vesk;
    platform::write_stderr(miner::render_report(miner::Error(error.message()).context("writing standard output")));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vesk;
    platform::init_console();
    const std::vector<std::string> args = platform::arguments(argc, argv);
    auto cli = miner::parse_cli(args, {platform::stdout_columns().value_or(miner::HELP_WIDTH),
                                       platform::stderr_columns().value_or(miner::HELP_WIDTH)});
    if (!cli) {
        const miner::CliExit& exit = cli.error();
        if (exit.to_stderr) platform::write_stderr(exit.text);
        else if (auto written = platform::write_stdout(exit.text); !written) return stdout_failed(written.error());
        // Started without arguments in a window of its own (a double-click): the help would flash
        // and the window close. Say where the program is meant to run, and keep the window open.
        if (args.size() <= 1 && platform::console_is_own()) {
            platform::write_stderr(miner::OWN_CONSOLE_NOTE);
            platform::wait_for_enter();
        }
        return exit.status;
    }
    miner::Outcome outcome;
    try {
        outcome = miner::report_allocation_failures([&] { return miner::run_command(*cli); });
    } catch (const miner::StdoutFailure& failure) {
        return stdout_failed(failure.error);
    }
    if (!outcome) {
        platform::write_stderr(miner::render_report(outcome.error()));
        return 1;
    }
    return 0;
}
