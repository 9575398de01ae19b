// The random source: draws that differ; on POSIX systems, a draw carried to its end through
// interruptions and any other failure reported with the system's code.
#include "platform/random.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "support/child.hpp"
#include "support/process.hpp"
#ifdef __linux__
#include "support/syscall_filter.hpp"
#endif

namespace vesk::platform {
namespace {

TEST(FillRandom, DrawsDifferBetweenCalls) {
    std::array<std::uint8_t, 32> a{}, b{};
    fill_random(a);
    fill_random(b);
    EXPECT_NE(a, b);
    EXPECT_NE(a, (std::array<std::uint8_t, 32>{}));
}

#ifndef _WIN32

namespace fs = std::filesystem;
using test::in_child;
using test::read_text;
using test::TempDir;

// A failing random source stops the program with the system's code, and nothing else is drawn.
TEST(FillRandom, AFailingSourceStopsWithTheSystemsCode) {
    TempDir dir;
    const fs::path err = dir.path() / "stderr";
    for (const int error : {EIO, ENOSYS}) {
        const int status = in_child([&] {
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::dup2(fd, 2) < 0 || !test::fail_system_calls({{SYS_getrandom, error}})) return 3;
            std::array<std::uint8_t, 64> bytes{};
            fill_random(bytes);
            return 0;
        });
        if (status == 3) GTEST_SKIP() << test::no_filter_reason();
        EXPECT_EQ(status, 1);
        EXPECT_EQ(read_text(err), "Error: OS Error: " + std::to_string(error) + "\n");
    }
}

// A draw that signals keep interrupting (each cuts it short, or fails it with EINTR before the
// first byte) is still filled to its end.
TEST(FillRandom, InterruptedDrawsAreFilledToTheEnd) {
    const int status = in_child([] {
        struct sigaction action{};
        action.sa_handler = [](int) {};  // no SA_RESTART: the draw returns early
        ::sigaction(SIGALRM, &action, nullptr);
        const itimerval often{{0, 200}, {0, 200}};
        ::setitimer(ITIMER_REAL, &often, nullptr);
        std::vector<std::uint8_t> bytes(std::size_t{16} << 20);
        fill_random(bytes);
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        const std::span<const std::uint8_t> tail = std::span(bytes).last(4096);
        return std::count(tail.begin(), tail.end(), std::uint8_t{0}) == 4096 ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    std::array<std::uint8_t, 32> a{}, b{};
    fill_random(a);
    fill_random(b);
    EXPECT_NE(a, b);
}

// A draw that a signal interrupted, before its first byte (EINTR) or part way (a short draw), is
// made again for what is still missing, until the buffer is full; any other failure ends the
// fill at once with its code.
TEST(FillRandom, DrawsAgainAfterAnInterruptionAndReportsOtherFailures) {
    struct Draw {
        int error;          // fails with this errno, or when 0:
        std::size_t bytes;  // gives this many bytes (at most what is asked)
    };
    struct Case {
        const char* what;
        std::vector<Draw> draws;
        int error;                         // 0 when the buffer is filled
        std::vector<std::size_t> requests;  // the sizes asked for, draw by draw
    };
    const Case cases[] = {
        {"interrupted, short, interrupted again", {{EINTR, 0}, {0, 5}, {EINTR, 0}, {0, 1000}}, 0, {64, 64, 59, 59}},
        {"short draws only", {{0, 1}, {0, 62}, {0, 1}}, 0, {64, 63, 1}},
        {"interrupted, then failing", {{EINTR, 0}, {EIO, 0}}, EIO, {64, 64}},
        {"short, then failing", {{0, 10}, {EAGAIN, 0}}, EAGAIN, {64, 54}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<std::uint8_t, 64> bytes{};
        std::vector<std::size_t> requests;
        const std::error_code error = detail::fill_random_from(bytes, [&](std::span<std::uint8_t> into) -> ssize_t {
            requests.push_back(into.size());
            if (requests.size() > c.draws.size()) {
                errno = ENODATA;  // drawn more often than the case allows
                return -1;
            }
            const Draw& draw = c.draws[requests.size() - 1];
            if (draw.error != 0) {
                errno = draw.error;
                return -1;
            }
            const std::size_t n = std::min(draw.bytes, into.size());
            std::fill_n(into.begin(), n, std::uint8_t{0xa5});
            return static_cast<ssize_t>(n);
        });
        EXPECT_EQ(requests, c.requests);
        if (c.error == 0) {
            EXPECT_FALSE(error) << error.message();
            EXPECT_EQ(std::count(bytes.begin(), bytes.end(), std::uint8_t{0xa5}), 64);
        } else {
            EXPECT_EQ(error, std::error_code(c.error, std::system_category()));
        }
    }
}

#endif  // _WIN32

}  // namespace
}  // namespace vesk::platform
