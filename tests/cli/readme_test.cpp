// The participants' README.txt of the release archive, against the program it comes with: the
// dashboard address it sends them to is the one the program prints, and it reads on a console
// of 80 columns.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/e2e.hpp"
#include "support/process.hpp"

namespace vesk::test::e2e {
namespace {

#ifdef _WIN32
constexpr std::string_view NEWLINE = "\r\n";
#else
constexpr std::string_view NEWLINE = "\n";
#endif

std::string readme() {
    std::ifstream in(VESK_README_TXT, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Readme, SendsParticipantsToTheDashboardThatBatchPrints) {
    TempDir dir;
    const auto r = run_miner({"batch", "--count", "1", "--epoch", "1", "--mem", "1KiB", "--out-dir", dir.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string lead = "Paste the entire contents of proofs.b64 into the dashboard at\n";
    const auto at = r.out.find(lead);
    ASSERT_NE(at, std::string::npos) << r.out;
    const auto start = at + lead.size();
    const auto end = r.out.find("; it accepts", start);
    ASSERT_NE(end, std::string::npos) << r.out;
    const std::string address = r.out.substr(start, end - start);
    ASSERT_TRUE(address.starts_with("https://") && address.ends_with("/dashboard")) << address;

    const std::string text = readme();
    EXPECT_NE(text.find(std::string(NEWLINE) + "     " + address + std::string(NEWLINE)), std::string::npos) << address << " is not in README.txt";
}

TEST(Readme, IsPlainTextThatFitsEightyColumns) {
    const std::string text = readme();
    ASSERT_GT(text.size(), 1000u);
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
#ifdef _WIN32
        // Notepad and `type` show it as written: Windows' line ends.
        ASSERT_TRUE(line.ends_with('\r')) << "line " << number << " ends without CR";
        line.pop_back();
#endif
        EXPECT_LT(line.size(), 80u) << "line " << number << ": " << line;
        for (const char c : line)
            ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "line " << number << " holds byte " << int(static_cast<unsigned char>(c));
    }
}

}  // namespace
}  // namespace vesk::test::e2e
