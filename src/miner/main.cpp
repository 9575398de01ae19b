// vesk-miner: parses the command line, runs one command and turns its result into the exit status.
#include <string>
#include <vector>

#include "miner/cli.hpp"
#include "miner/report.hpp"
#include "platform/args.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
    using namespace vesk;
    platform::init_console();
    auto cli = miner::parse_cli(platform::arguments(argc, argv));
    if (!cli) {
        const miner::CliExit& exit = cli.error();
        if (exit.to_stderr) platform::write_stderr(exit.text);
        else platform::write_stdout(exit.text);
        return exit.status;
    }
    const miner::Outcome outcome = miner::report_allocation_failures([&] { return miner::run_command(*cli); });
    if (!outcome) {
        platform::write_stderr(miner::render_report(outcome.error()));
        return 1;
    }
    return 0;
}
