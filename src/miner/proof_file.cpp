#include "miner/proof_file.hpp"

#include <algorithm>
#include <vector>

#include "crypto/keys.hpp"
#include "crypto/merkle.hpp"
#include "crypto/vrf.hpp"
#include "effort/challenges.hpp"
#include "effort/labels.hpp"
#include "effort/params.hpp"
#include "effort/proof.hpp"

namespace vesk::miner {

std::expected<Bytes, std::error_code> read_proof(platform::FileReader& reader) {
    Bytes bytes;
    if (auto read = reader.read_up_to(bytes, proof_header::COUNTS_END); !read) return std::unexpected(read.error());
    const auto largest = max_proof_size(bytes);
    if (!largest) return bytes;  // too short, or a header the decoder refuses
    if (auto read = reader.read_up_to(bytes, static_cast<std::size_t>(*largest) + 1); !read)
        return std::unexpected(read.error());
    return bytes;
}

std::expected<Bytes, std::error_code> read_proof_file(const std::filesystem::path& path) {
    auto reader = platform::FileReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    return read_proof(*reader);
}

namespace {

// Walks the fields of a proof's encoding that `bytes` hold, checking each complete one against
// what a valid proof holds there.
class PrefixWalk {
public:
    explicit PrefixWalk(ByteView bytes) : bytes_(bytes) {}

    // True while every field so far is right; `done` says the bytes have all been looked at.
    bool run() {
        namespace h = proof_header;
        const auto version = le16(PROOF_VERSION);
        const std::size_t in_version = std::min(bytes_.size(), h::VERSION.size);
        if (!std::equal(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(in_version), version.begin()))
            return false;
        if (bytes_.size() < h::COUNTS_END) return true;
        if (!max_proof_size(bytes_)) return false;  // counts the decoder refuses
        n_ = read_le64(bytes_.data() + h::N_LABELS.offset);
        challenges_ = read_le16(bytes_.data() + h::CHALLENGES.offset);
        if (bytes_.size() < h::PK.end()) return true;
        std::copy_n(bytes_.data() + h::PK.offset, pk_.size(), pk_.begin());
        const auto key = PublicKey::from_bytes(pk_);
        if (!key) return false;
        if (bytes_.size() < h::SIZE) return true;
        Hash32 root;
        VrfProofBytes vrf;
        std::copy_n(bytes_.data() + h::ROOT.offset, root.size(), root.begin());
        std::copy_n(bytes_.data() + h::VRF_PROOF.offset, vrf.size(), vrf.begin());
        const auto pi = VrfProof::from_bytes(vrf);
        if (!pi) return false;
        const std::uint64_t epoch = read_le64(bytes_.data() + h::EPOCH.offset);
        const auto beta = vrf_verify(*key, vrf_input(epoch, pk_, root), *pi);
        if (!beta) return false;
        root_ = root;
        seed_ = derive_seed(pk_, epoch);
        depth_ = path_length(n_);
        pos_ = h::SIZE;
        for (std::uint16_t j = 0; j < challenges_; ++j) {
            const std::uint64_t c = challenge_index(*beta, j, n_);
            Label target, prev, antecedent;
            // Label 0 is known from the seed alone; any other from its parents, checked as soon
            // as the antecedent's label is in, before its path.
            auto target_ok = [&](const Label& label) { return c != 0 || label == label_zero(seed_); };
            if (!opening(c, target, target_ok)) return ended_;
            if (pos_ == bytes_.size()) return true;
            const std::uint8_t tag = bytes_[pos_++];
            if (tag != (c == 0 ? 0 : 1)) return false;
            if (c == 0) continue;
            if (!opening(c - 1, prev, [](const Label&) { return true; })) return ended_;
            auto derived = [&](const Label& label) { return derive_label(seed_, c, prev, label) == target; };
            if (!opening(antecedent_index(prev, c), antecedent, derived)) return ended_;
        }
        return false;  // every opening is there: bytes after them, or a whole proof
    }

private:
    // One label opening expected at `index`: false when the bytes end inside it (`ended_` then
    // says whether what is there is right) or when it is wrong (`ended_` false).
    template <class LabelCheck>
    bool opening(std::uint64_t index, Label& label, LabelCheck label_ok) {
        namespace layout = label_opening_layout;
        const std::size_t size = layout::size(depth_);
        const std::size_t have = std::min(size, bytes_.size() - pos_);
        const auto expected_index = le64(index);
        const ByteView field = bytes_.subspan(pos_, have);
        const std::size_t index_bytes = std::min(have, layout::INDEX.size);
        ended_ = std::equal(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(index_bytes),
                            expected_index.begin());
        if (!ended_) return false;
        if (have >= layout::LABEL.end()) {
            std::copy_n(field.data() + layout::LABEL.offset, label.size(), label.begin());
            ended_ = label_ok(label);
            if (!ended_) return false;
        }
        if (have < size) return false;  // ended_ stays true: a start of the right opening
        std::vector<Hash32> path(depth_);
        for (unsigned k = 0; k < depth_; ++k)
            std::copy_n(field.data() + layout::PATH + k * layout::PATH_ENTRY, layout::PATH_ENTRY, path[k].begin());
        pos_ += size;
        if (!verify_path(root_, n_, index, leaf_hash(index, label), path)) {
            ended_ = false;
            return false;
        }
        return true;
    }

    ByteView bytes_;
    std::uint64_t n_ = 0;
    std::uint16_t challenges_ = 0;
    KeyBytes pk_{};
    Hash32 root_{};
    Hash32 seed_{};
    unsigned depth_ = 0;
    std::size_t pos_ = 0;
    bool ended_ = false;
};

}  // namespace

bool is_proof_prefix(ByteView bytes) { return PrefixWalk(bytes).run(); }

bool proof_may_replace(ByteView bytes, bool prefix_too) {
    return Proof::from_bytes(bytes).has_value() || (prefix_too && is_proof_prefix(bytes));
}

std::expected<bool, std::error_code> proof_file_may_go(platform::FileReader& reader, bool prefix_too) {
    auto bytes = read_proof(reader);
    if (!bytes) return std::unexpected(bytes.error());
    return proof_may_replace(*bytes, prefix_too);
}

}  // namespace vesk::miner
