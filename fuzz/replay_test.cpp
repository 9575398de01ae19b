// Runs every fuzz target over every file of its corpus folder (seeds and the inputs of past
// failures), so that builds without libFuzzer check them too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "targets.hpp"

namespace vesk::fuzz {

namespace {
struct PropertyFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace

void expect(bool holds, const char* what) {
    if (!holds) throw PropertyFailed(what);
}

namespace {

struct Target {
    const char* name;
    void (*run)(Input);
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

class Replay : public ::testing::TestWithParam<Target> {};

// The file's bytes in a heap block of exactly their size, so that the sanitizers catch a read
// past the end.
struct ExactInput {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size;
};
ExactInput read_input(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ExactInput out{std::make_unique<std::uint8_t[]>(bytes.size()), bytes.size()};
    std::ranges::copy(bytes, out.data.get());
    return out;
}

TEST_P(Replay, Corpus) {
    const std::filesystem::path folder = std::filesystem::path(VESK_FUZZ_CORPUS_DIR) / GetParam().name;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::ranges::sort(files);
    ASSERT_FALSE(files.empty()) << "no corpus in " << folder;
    for (const auto& file : files) {
        const ExactInput input = read_input(file);
        try {
            GetParam().run(Input(input.data.get(), input.size));
        } catch (const PropertyFailed& e) {
            ADD_FAILURE() << file.filename().string() << ": " << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay,
                         ::testing::Values(Target{"proof", proof}, Target{"identity", identity}, Target{"option_values", option_values},
                                           Target{"cli", cli}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::fuzz
