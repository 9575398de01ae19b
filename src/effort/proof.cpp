// The proof's byte format: a 164-byte little-endian header, then the openings back to back.
#include "effort/proof.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "effort/params.hpp"

namespace vesk {

namespace {

namespace layout = label_opening_layout;

// Sized from the path the opening holds, not from n_labels: with 2 path entries it is 8 + 32 + 2 *
// 32 = 104 bytes.
std::size_t label_opening_size(const LabelOpening& o) { return layout::size(o.path.size()); }

// Header fields at their named places in a buffer that holds the whole header; the compiler
// checks that each value has its field's size.
template <ByteField F, std::size_t N>
void put(std::uint8_t* header, const std::array<std::uint8_t, N>& value) {
    static_assert(F.size == N);
    std::memcpy(header + F.offset, value.data(), N);
}
template <ByteField F, std::size_t N>
void get(const std::uint8_t* header, std::array<std::uint8_t, N>& out) {
    static_assert(F.size == N);
    std::memcpy(out.data(), header + F.offset, N);
}

// Writes fields back to back into a buffer sized beforehand.
class Writer {
public:
    // Writes are not bounds-checked, so `out` must have room for everything written through it;
    // to_bytes counts that size beforehand.
    explicit Writer(std::uint8_t* out) : p_(out) {}
    void bytes(const std::uint8_t* b, std::size_t n) {
        std::memcpy(p_, b, n);
        p_ += n;
    }
    void u8(std::uint8_t v) { *p_++ = v; }
    void u16(std::uint16_t v) { bytes(le16(v).data(), 2); }
    void u64(std::uint64_t v) { bytes(le64(v).data(), 8); }
    // The path's length is not written. from_bytes derives it from n_labels, so each path must
    // hold log2(n_labels) entries for the bytes to read back as the same record.
    void label_opening(const LabelOpening& o) {
        u64(o.index);
        bytes(o.label.data(), o.label.size());
        for (const Hash32& h : o.path) bytes(h.data(), h.size());
    }

private:
    std::uint8_t* p_;
};

// Reads fields in order. Every read checks first that the position cannot overflow and then
// that the input holds the field, and only then moves on. The first failure is kept and every
// later read does nothing, so a caller checks failed() once after a group of reads.
class Reader {
public:
    Reader(ByteView bytes, std::uint64_t start) : bytes_(bytes), pos_(start) {}

    const std::uint8_t* take(std::uint64_t size) {
        if (error_) return nullptr;
        // Compared by subtraction because pos_ + size could wrap: at position 2^64 - 1 a read of 8
        // would give 7 and pass the length check below.
        if (pos_ > std::numeric_limits<std::uint64_t>::max() - size) {
            error_ = EffortError::malformed(effort_text::POSITION_OVERFLOW);
            return nullptr;
        }
        // A field that ends exactly at the end of the input is still accepted. On failure pos_
        // stays where it was.
        if (pos_ + size > bytes_.size()) {
            error_ = EffortError::malformed(effort_text::TRUNCATED);
            return nullptr;
        }
        const std::uint8_t* p = bytes_.data() + pos_;
        pos_ += size;
        return p;
    }

    // A failed read gives 0, which is also a valid value, so only failed() tells the two apart.
    // The same holds for u16 and u64.
    std::uint8_t u8() {
        const std::uint8_t* p = take(1);
        return p ? *p : 0;
    }
    std::uint16_t u16() {
        const std::uint8_t* p = take(2);
        return p ? read_le16(p) : 0;
    }
    std::uint64_t u64() {
        const std::uint8_t* p = take(8);
        return p ? read_le64(p) : 0;
    }
    template <std::size_t N>
    void copy_into(std::array<std::uint8_t, N>& out) {
        // On failure `out` keeps what it held before.
        if (const std::uint8_t* p = take(N)) std::memcpy(out.data(), p, N);
    }

    LabelOpening label_opening(unsigned depth) {
        LabelOpening o;
        o.index = u64();
        copy_into(o.label);
        o.path.reserve(depth);
        // The entry is appended before its read, so a failing read leaves a partial path behind;
        // callers drop the opening once failed() is true. Stopping at the first error spares the
        // remaining empty entries.
        for (unsigned k = 0; k < depth && !error_; ++k) copy_into(o.path.emplace_back());
        return o;
    }

    bool failed() const { return error_.has_value(); }
    // Call only when failed() is true, as the optional is dereferenced unchecked.
    const EffortError& error() const { return *error_; }
    std::uint64_t position() const { return pos_; }

private:
    ByteView bytes_;
    std::uint64_t pos_;
    std::optional<EffortError> error_;
};

}  // namespace

Bytes Proof::to_bytes() const {
    // This pass must count exactly what the writing pass below emits, so a change to one needs the
    // same change in the other. For n_labels = 4 and one opening with parents: 164 + 3 * 104 + 1 =
    // 477 bytes.
    std::size_t size = proof_header::SIZE;
    for (const Opening& o : openings) {
        size += label_opening_size(o.target) + 1;
        if (o.parents) size += label_opening_size(o.parents->prev) + label_opening_size(o.parents->antecedent);
    }
    Bytes out(size);
    std::uint8_t* header = out.data();
    // The stored version is written, not PROOF_VERSION, so a decoded proof of another version
    // keeps its own number.
    put<proof_header::VERSION>(header, le16(version));
    put<proof_header::EPOCH>(header, le64(epoch));
    put<proof_header::N_LABELS>(header, le64(n_labels));
    put<proof_header::CHALLENGES>(header, le16(challenges));
    put<proof_header::PK>(header, pk);
    put<proof_header::ROOT>(header, root);
    put<proof_header::VRF_PROOF>(header, vrf_proof);
    Writer w(header + proof_header::SIZE);
    for (const Opening& o : openings) {
        w.label_opening(o.target);
        w.u8(o.parents ? 1 : 0);
        if (o.parents) {
            w.label_opening(o.parents->prev);
            w.label_opening(o.parents->antecedent);
        }
    }
    return out;
}

std::optional<std::uint64_t> max_proof_size(ByteView head) {
    namespace h = proof_header;
    if (head.size() < h::COUNTS_END) return std::nullopt;
    const std::uint64_t n_labels = read_le64(head.data() + h::N_LABELS.offset);
    const std::uint16_t challenges = read_le16(head.data() + h::CHALLENGES.offset);
    // The same limits as in from_bytes; the two must stay in step, or a reader that stops early
    // would disagree with the decoder.
    if (!valid_label_count(n_labels) || challenges == 0 || challenges > MAX_DECODED_CHALLENGES) return std::nullopt;
    // Cannot overflow: n_labels is at most 2^63, so a path has at most 63 entries, and 4096
    // openings of 6169 bytes plus the header come to 25268388 bytes.
    return h::SIZE + std::uint64_t{challenges} * opening_size(true, path_length(n_labels));
}

bool is_cut_off_proof(ByteView bytes) {
    const auto version = le16(PROOF_VERSION);
    // Only the version bytes present are compared: one byte is checked against the first version
    // byte, and an empty input passes here and is then reported as truncated by from_bytes.
    const std::size_t in_version = std::min(bytes.size(), proof_header::VERSION.size);
    if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(in_version), version.begin()))
        return false;
    // The version had to be compared above because from_bytes takes any version. A complete proof
    // gives false here, and so does a short input whose counts are already out of range, since its
    // error is not the truncation one.
    auto decoded = Proof::from_bytes(bytes);
    return !decoded && decoded.error() == EffortError::malformed(effort_text::TRUNCATED);
}

std::expected<Proof, EffortError> Proof::from_bytes(ByteView bytes) {
    namespace h = proof_header;
    // Two length checks, 20 bytes here and 164 below, let bad counts be reported as such even when
    // the rest of the header has not arrived.
    if (bytes.size() < h::COUNTS_END) return std::unexpected(EffortError::malformed(effort_text::TRUNCATED));
    const std::uint8_t* header = bytes.data();

    Proof proof;
    proof.n_labels = read_le64(header + h::N_LABELS.offset);
    if (!valid_label_count(proof.n_labels))
        return std::unexpected(EffortError::malformed(effort_text::N_LABELS_FIELD));
    proof.challenges = read_le16(header + h::CHALLENGES.offset);
    // The upper limit also bounds the reserve below, which happens before a single opening has
    // been read.
    if (proof.challenges == 0 || proof.challenges > MAX_DECODED_CHALLENGES)
        return std::unexpected(EffortError::malformed(effort_text::CHALLENGES_FIELD));
    if (bytes.size() < h::SIZE) return std::unexpected(EffortError::malformed(effort_text::TRUNCATED));
    proof.version = read_le16(header + h::VERSION.offset);
    proof.epoch = read_le64(header + h::EPOCH.offset);
    get<h::PK>(header, proof.pk);
    get<h::ROOT>(header, proof.root);
    get<h::VRF_PROOF>(header, proof.vrf_proof);

    // The openings follow the header.
    Reader in(bytes, h::SIZE);
    const unsigned depth = path_length(proof.n_labels);
    proof.openings.reserve(proof.challenges);
    for (std::uint16_t j = 0; j < proof.challenges; ++j) {
        Opening& opening = proof.openings.emplace_back();
        opening.target = in.label_opening(depth);
        const std::uint8_t tag = in.u8();
        // Must come before the tag is looked at: a tag cut off by the end of the input reads as 0
        // and would pass for an opening without parents.
        if (in.failed()) return std::unexpected(in.error());
        if (tag == 1) {
            LabelOpening prev = in.label_opening(depth);
            LabelOpening antecedent = in.label_opening(depth);
            // One check covers both parents, as reads after the first failure do nothing.
            if (in.failed()) return std::unexpected(in.error());
            opening.parents = Parents{std::move(prev), std::move(antecedent)};
        } else if (tag != 0) {
            // Only 0 and 1 are accepted, the two values to_bytes writes, so the presence of
            // parents has a single encoding.
            return std::unexpected(EffortError::malformed(effort_text::ANTECEDENT_TAG));
        }
    }
    // Each turn of the loop has checked failed(), so the position is the true end of the last
    // opening, and anything beyond it is refused.
    if (in.position() != bytes.size()) return std::unexpected(EffortError::malformed(effort_text::TRAILING_BYTES));
    return proof;
}

}  // namespace vesk
