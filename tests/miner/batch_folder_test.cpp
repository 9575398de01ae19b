#include "miner/batch_folder.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/e2e.hpp"
#include "crypto/bytes.hpp"
#include "miner/combined_file.hpp"
#include "miner/outputs.hpp"
#include "miner/proofs.hpp"
#include "support/process.hpp"

namespace vesk::miner {
namespace {

// The proofs to mine go in as few groups as --interleave allows, their sizes differing by one at most.
TEST(BatchPlan, GroupSizesDifferByOneAtMost) {
    struct Case {
        std::size_t proofs;
        unsigned chains;
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        {10, 8, {5, 5}}, {10, 3, {3, 3, 2, 2}}, {10, 4, {4, 3, 3}}, {3, 1, {1, 1, 1}},
        {6, 16, {6}},    {16, 16, {16}},        {17, 16, {9, 8}},   {0, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.proofs) + " proofs " + std::to_string(c.chains) + " at a time");
        EXPECT_EQ(group_sizes(c.proofs, c.chains), c.sizes);
    }
}

// The writes of a batch know the slots' files by identity: a link to a slot's file that takes an
// output's path after the survey (the combined file's, another slot's proof's) is refused at the
// write and never written through, and so is a proof file once it is written; a slot's own
// proof file is its own to replace.
TEST(BatchFolderWrites, ASlotsFileAtAnotherOutputIsKept) {
    using test::e2e::GENERATOR_IDENTITY;
    test::TempDir dir;
    const auto identity = dir / "id-1.json";
    test::write_text(identity, GENERATOR_IDENTITY);
    BatchFolder folder(dir.path());
    ASSERT_TRUE(folder.survey(BatchPlan{1, {32, 2}, 2, 1}));
    const auto combined = check_combined_target(folder.combined_path(), folder.write_context());
    ASSERT_TRUE(combined);
    Slot& first = folder.slots()[0];
    Slot& second = folder.slots()[1];
    const auto same_file = [](const std::filesystem::path& path, const std::filesystem::path& owner) {
        return path.string() + " is the same file as " + owner.string() + "; each proof needs a file of its own";
    };

    std::filesystem::create_hard_link(identity, folder.combined_path());
    auto written = write_checked(folder.combined_path(), as_bytes(std::string("AAAA")), COMBINED_TARGET, *combined,
                                 folder.combined_write_context());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, same_file(folder.combined_path(), identity));
    std::filesystem::remove(folder.combined_path());

    std::filesystem::create_hard_link(identity, second.proof_path);
    written = write_checked(second.proof_path, as_bytes(test::small_proof()), PROOF_TARGET, second.judged,
                            folder.proof_write_context(second));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, same_file(second.proof_path, identity));
    EXPECT_EQ(test::read_text(identity), GENERATOR_IDENTITY);

    const std::string proof = test::small_proof();
    ASSERT_TRUE(write_checked(first.proof_path, as_bytes(proof), PROOF_TARGET, first.judged,
                              folder.proof_write_context(first)));
    folder.record_proof(first);
    std::filesystem::create_hard_link(first.proof_path, folder.combined_path());
    written = write_checked(folder.combined_path(), as_bytes(std::string("AAAA")), COMBINED_TARGET, *combined,
                            folder.combined_write_context());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, same_file(folder.combined_path(), first.proof_path));
    EXPECT_EQ(test::read_text(first.proof_path), proof);
}

}  // namespace
}  // namespace vesk::miner
