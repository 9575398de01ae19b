// The proof record's byte format: encoded and decoded unchanged, every strict prefix refused as
// cut off, and the sizes a header allows.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <new>
#include <optional>

#include "crypto/vrf.hpp"
#include "effort/test_support.hpp"

namespace vesk {
namespace {

using test::epoch_hitting_zero;
using test::hits_index_zero;
using test::must_prove;
using test::small_key;

// Counts a full opening for each challenge, then takes back the two parent openings, 2 * (40 +
// 32d) = 80 + 64d bytes, for each target at index 0. With 4 labels d is 2, so one challenge above
// index 0 gives 164 + 121 + 192 = 477 bytes.
std::size_t expected_size(const Proof& p) {
    const std::size_t d = path_length(p.n_labels);
    std::size_t z = 0;
    for (const Opening& o : p.openings) z += o.target.index == 0;
    return proof_header::SIZE + p.challenges * (121 + 96 * d) - z * (80 + 64 * d);
}

// The layout's sizes agree with the written-out sizes of a label opening and an opening.
static_assert(label_opening_layout::size(23) == 40 + 32 * 23);
// The odd byte is the tag that says whether parents follow: 41 is 40 + 1 and 121 is 3 * 40 + 1.
static_assert(opening_size(false, 23) == 41 + 32 * 23 && opening_size(true, 23) == 121 + 96 * 23);

// The beta that generation drew its challenges from: the key's own VRF over the dataset's root.
VrfOutput generation_beta(const SecretKey& key, const ProveResult& r) {
    // The root comes from the dataset rather than the proof, so a proof carrying another root
    // would not match the beta made here.
    const Hash32 alpha = vrf_input(r.proof.epoch, key.public_key().to_bytes(), r.dataset.root());
    return *vrf_verify(key.public_key(), alpha, vrf_prove(key, alpha));
}

TEST(RoundTrip, GeneratedProofSurvivesBytesAndVerifies) {
    const SecretKey key = small_key(3);
    for (const EffortParams params : {EffortParams{4, 1}, EffortParams{64, 16}, EffortParams{1024, 40}}) {
        SCOPED_TRACE(params.n_labels);
        const ProveResult r = must_prove(key, 11, params);
        const Bytes bytes = r.proof.to_bytes();
        EXPECT_EQ(bytes.size(), expected_size(r.proof));
        const auto decoded = Proof::from_bytes(bytes);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(*decoded, r.proof);
        EXPECT_EQ(decoded->to_bytes(), bytes);

        const auto beta = verify(*decoded);
        ASSERT_TRUE(beta.has_value()) << beta.error().message();
        EXPECT_EQ(*beta, generation_beta(key, r));
        // The proof as generated and the one decoded from bytes must give the same result, so
        // encoding loses nothing that verification uses.
        EXPECT_EQ(verify(r.proof), beta);
        for (std::uint16_t j = 0; j < params.challenges; ++j)
            EXPECT_EQ(r.proof.openings[j].target.index, challenge_index(*beta, j, params.n_labels));
    }
}

TEST(RoundTrip, AnyAcceptedInputEncodesBackUnchanged) {
    // Well-formed but unverifiable: version 1, out-of-range indices, parents at index 0.
    namespace h = proof_header;
    Bytes bytes(h::SIZE);
    // 37 is odd and the header is shorter than 256 bytes, so no two bytes of the pattern are equal
    // and a moved or swapped byte shows up when the proof is encoded again.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const auto put = [&](ByteField f, auto value) { std::copy(value.begin(), value.end(), bytes.begin() + f.offset); };
    put(h::VERSION, le16(1));
    put(h::N_LABELS, le64(4));  // paths of 2
    put(h::CHALLENGES, le16(3));
    // Writes one opening in wire order: the target, the tag, then with tag 1 the two parents. With
    // paths of 2 a label opening is 40 + 64 = 104 bytes, so tag 1 makes 313 bytes and tag 0 makes
    // 105.
    auto opening = [&](std::uint8_t tag, std::uint8_t fill) {
        const int openings = tag == 1 ? 3 : 1;
        for (int k = 0; k < openings; ++k) {
            // Adding k shifts the pattern for each label opening, so a decoder that mixed up
            // target and parents would not encode back to the same bytes.
            for (std::size_t i = 0; i < label_opening_layout::size(2); ++i) bytes.push_back(static_cast<std::uint8_t>(fill + k + i));
            if (k == 0) bytes.push_back(tag);
        }
    };
    opening(1, 0);
    opening(0, 0xff);
    opening(1, 0x80);
    const auto decoded = Proof::from_bytes(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(decoded->version, 1u);
    EXPECT_EQ(decoded->openings.size(), 3u);
    EXPECT_FALSE(decoded->openings[1].parents.has_value());
    EXPECT_EQ(decoded->openings[2].parents->antecedent.path.size(), 2u);
    EXPECT_EQ(decoded->to_bytes(), bytes);
}

// Holds bytes at the very end of a readable page with an unreadable page after it, so that a
// decoder reading one byte too far stops the test at once, in any build.
class GuardedBytes {
public:
    explicit GuardedBytes(ByteView bytes) {
#ifdef _WIN32
        SYSTEM_INFO info;
        ::GetSystemInfo(&info);
        page_ = info.dwPageSize;
        // Rounds up to whole pages and adds one for the guard. With 4096-byte pages, 100 bytes
        // take 2 pages; an empty input takes the guard page alone.
        pages_ = (bytes.size() + page_ - 1) / page_ + 1;
        void* p = ::VirtualAlloc(nullptr, pages_ * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!p) throw std::bad_alloc();
        base_ = static_cast<std::uint8_t*>(p);
        // VirtualProtect needs somewhere to store the former protection and fails if given a null
        // pointer.
        DWORD old = 0;
        ::VirtualProtect(base_ + (pages_ - 1) * page_, page_, PAGE_NOACCESS, &old);
#else
        page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        pages_ = (bytes.size() + page_ - 1) / page_ + 1;
        void* p = ::mmap(nullptr, pages_ * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<std::uint8_t*>(p);
        ::mprotect(base_ + (pages_ - 1) * page_, page_, PROT_NONE);
#endif
        // Puts the last byte right against the guard page: 100 bytes start at offset 3996 of a
        // 4096-byte page. An empty input starts on the guard page itself, so reading even one byte
        // faults.
        data_ = base_ + (pages_ - 1) * page_ - bytes.size();
        std::copy(bytes.begin(), bytes.end(), data_);
        size_ = bytes.size();
    }
    // The destructor gives the pages back, so a copy would release the same mapping twice.
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
#ifdef _WIN32
    // MEM_RELEASE frees the whole reservation and requires a size of 0.
    ~GuardedBytes() { ::VirtualFree(base_, 0, MEM_RELEASE); }
#else
    // The length must cover the guard page too, or it would stay mapped.
    ~GuardedBytes() { ::munmap(base_, pages_ * page_); }
#endif
    // The view points into the mapping and is valid only while this object lives.
    ByteView view() const { return {data_, size_}; }

private:
    // pages_ includes the guard page, while size_ counts only the bytes held.
    std::size_t page_ = 0, pages_ = 0, size_ = 0;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
};

// Each prefix is decoded from a buffer of exactly its size: a check that let the decoder read a
// header field past a short input would fault here rather than read a longer buffer's bytes.
TEST(RoundTrip, EveryStrictPrefixIsTruncated) {
    const SecretKey key = small_key(3);
    // The chosen epoch puts an opening without parents in the proof, so some prefixes end inside
    // or next to the short form.
    const Bytes bytes = must_prove(key, epoch_hitting_zero(key, {4, 3}), {4, 3}).proof.to_bytes();
    // Starts at 0, so the empty input must also be called truncated, and stops one byte short of
    // the whole proof.
    for (std::size_t len = 0; len < bytes.size(); ++len) {
        const GuardedBytes prefix(ByteView(bytes).first(len));
        const auto r = Proof::from_bytes(prefix.view());
        ASSERT_FALSE(r.has_value()) << len;
        ASSERT_EQ(r.error(), EffortError::malformed(effort_text::TRUNCATED)) << len;
    }
    EXPECT_TRUE(Proof::from_bytes(bytes).has_value());
}

// The largest size a header allows bounds every proof with that header, and is reached when
// no opening targets index 0; a header the decoder refuses allows nothing.
TEST(ProofSize, MaxSizeFromTheHeaderBoundsTheProof) {
    const SecretKey key = small_key(3);
    for (const EffortParams params : {EffortParams{4, 1}, EffortParams{64, 16}}) {
        const Bytes bytes = must_prove(key, 1, params).proof.to_bytes();
        const Bytes with_zero = must_prove(key, epoch_hitting_zero(key, params), params).proof.to_bytes();
        const auto largest = max_proof_size(ByteView(bytes).first(proof_header::COUNTS_END));
        ASSERT_TRUE(largest.has_value());
        EXPECT_EQ(*largest, 164 + params.challenges * (121 + 96 * path_length(params.n_labels)));
        // Epoch 1 may or may not draw index 0, so the bound can be met exactly; the proof below
        // surely has a shorter opening and must stay strictly under it.
        EXPECT_LE(bytes.size(), *largest);
        EXPECT_LT(with_zero.size(), *largest);
        EXPECT_EQ(max_proof_size(bytes), largest);  // the rest of the input does not matter
    }
    // As the edits below show, n_labels sits in bytes 10 to 17 and challenges in bytes 18 and 19,
    // both little-endian. All else stays 0, the version included, and a size is still given.
    Bytes head(proof_header::COUNTS_END, 0);
    head[17] = 0x80;  // n_labels 2^63
    head[19] = 0x10;  // challenges 4096
    // 4096 is the most challenges the format takes, so with paths of 63 this is the largest bound
    // of all: 164 + 4096 * 6169 = 25268388 bytes.
    EXPECT_EQ(max_proof_size(head), 164 + 4096ull * (121 + 96 * 63));
    head[18] = 1;  // 4097
    EXPECT_EQ(max_proof_size(head), std::nullopt);
    head[18] = 0, head[19] = 0;  // 0
    EXPECT_EQ(max_proof_size(head), std::nullopt);
    // Byte 19 set to 1 means 256 challenges, a valid number, so the refusal can only come from the
    // 6 labels.
    head[19] = 1, head[17] = 0, head[10] = 6;  // n_labels 6
    EXPECT_EQ(max_proof_size(head), std::nullopt);
    head[10] = 4;
    // Paths of 2 give 164 + 256 * 313 = 80292 bytes.
    EXPECT_EQ(max_proof_size(head), 164u + 256 * (121 + 96 * 2));
    // One byte short of the two counts there is nothing to compute from, even though the bytes
    // present are valid.
    EXPECT_EQ(max_proof_size(ByteView(head).first(proof_header::COUNTS_END - 1)), std::nullopt);
}

TEST(ProofSize, FormulaHoldsWithAndWithoutIndexZero) {
    const SecretKey key = small_key(5);
    // 4 labels, 1 challenge above index 0: the smallest proof.
    for (std::uint64_t e = 0;; ++e) {
        const ProveResult r = must_prove(key, e, {4, 1});
        // An opening of index 0 would give only 477 - 208 = 269 bytes, so epochs are tried until
        // the single challenge lands elsewhere.
        if (r.proof.openings[0].target.index == 0) continue;
        EXPECT_EQ(r.proof.to_bytes().size(), 477u);
        break;
    }
    const EffortParams params{8, 4};
    const std::uint64_t e = epoch_hitting_zero(key, params);
    const ProveResult r = must_prove(key, e, params);
    ASSERT_TRUE(hits_index_zero(r.proof));
    EXPECT_EQ(r.proof.to_bytes().size(), expected_size(r.proof));
    // With paths of 3 four full openings would make 1800 bytes; each one at index 0 saves 80 + 192
    // = 272.
    EXPECT_LT(r.proof.to_bytes().size(), proof_header::SIZE + 4 * (121 + 96 * 3));
    ASSERT_TRUE(verify(*Proof::from_bytes(r.proof.to_bytes())).has_value());
}

}  // namespace
}  // namespace vesk
