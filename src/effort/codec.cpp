// The proof's byte format: a 164-byte little-endian header, then the openings back to back.
#include <cstring>
#include <limits>
#include <optional>

#include "effort/params.hpp"
#include "effort/proof.hpp"

namespace vesk {

namespace {

// Each opening also carries its path at 32 bytes a hash, so one with 2 path hashes takes 40 + 64 =
// 104 bytes.
constexpr std::size_t LABEL_OPENING_FIXED = 8 + 32;  // index, label; the path follows

std::size_t label_opening_size(const LabelOpening& o) { return LABEL_OPENING_FIXED + 32 * o.path.size(); }

// Writes fields back to back into a buffer sized beforehand.
class Writer {
public:
    // No length is kept and no bound is checked: the buffer must already hold everything that will
    // be written, which to_bytes ensures by adding up the sizes first.
    explicit Writer(std::uint8_t* out) : p_(out) {}
    void bytes(const std::uint8_t* b, std::size_t n) {
        std::memcpy(p_, b, n);
        p_ += n;
    }
    void u8(std::uint8_t v) { *p_++ = v; }
    // The temporary array from le16 lives until the end of the full expression, so the copy is
    // done before it goes away.
    void u16(std::uint16_t v) { bytes(le16(v).data(), 2); }
    void u64(std::uint64_t v) { bytes(le64(v).data(), 8); }
    // The path length is not written; a reader has to derive it from n_labels.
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
    explicit Reader(ByteView bytes) : bytes_(bytes) {}

    // Returns a pointer into the input itself, or null once any read has failed. The position
    // stays where it was on failure.
    const std::uint8_t* take(std::uint64_t size) {
        if (error_) return nullptr;
        // Written as a subtraction so that the test itself cannot wrap; after it, pos_ + size
        // below is exact.
        if (pos_ > std::numeric_limits<std::uint64_t>::max() - size) {
            error_ = EffortError::malformed(effort_text::POSITION_OVERFLOW);
            return nullptr;
        }
        if (pos_ + size > bytes_.size()) {
            error_ = EffortError::malformed(effort_text::TRUNCATED);
            return nullptr;
        }
        const std::uint8_t* p = bytes_.data() + pos_;
        pos_ += size;
        return p;
    }

    // A failed read gives 0, which is also a valid tag, so failed() must be asked before the value
    // is acted on.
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
    // On failure the target keeps its earlier content.
    template <std::size_t N>
    void copy_into(std::array<std::uint8_t, N>& out) {
        if (const std::uint8_t* p = take(N)) std::memcpy(out.data(), p, N);
    }

    LabelOpening label_opening(unsigned depth) {
        LabelOpening o;
        o.index = u64();
        copy_into(o.label);
        o.path.reserve(depth);
        // The loop ends at the first failed read, so a truncated path is not filled up with
        // further empty hashes.
        for (unsigned k = 0; k < depth && !error_; ++k) copy_into(o.path.emplace_back());
        return o;
    }

    bool failed() const { return error_.has_value(); }
    // Only valid once failed() is true, since it dereferences the optional.
    const EffortError& error() const { return *error_; }
    std::uint64_t position() const { return pos_; }

private:
    ByteView bytes_;
    std::uint64_t pos_ = 0;
    std::optional<EffortError> error_;
};

}  // namespace

// Works in two passes, sizing and then writing, which must agree field for field. The result
// decodes again only if openings.size() equals challenges and each path has path_length(n_labels)
// hashes, because neither number is stored per opening.
Bytes Proof::to_bytes() const {
    std::size_t size = PROOF_HEADER_SIZE;
    for (const Opening& o : openings) {
        // The extra byte is the tag that says whether parents follow.
        size += label_opening_size(o.target) + 1;
        if (o.parents) size += label_opening_size(o.parents->prev) + label_opening_size(o.parents->antecedent);
    }
    Bytes out(size);
    Writer w(out.data());
    w.u16(version);
    w.u64(epoch);
    w.u64(n_labels);
    w.u16(challenges);
    w.bytes(pk.data(), pk.size());
    w.bytes(root.data(), root.size());
    w.bytes(vrf_proof.data(), vrf_proof.size());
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

std::expected<Proof, EffortError> Proof::from_bytes(ByteView bytes) {
    // The fields checked first end at byte 20: version 2, epoch 8, n_labels 8, challenges 2. Hence
    // the offsets 10 and 18 below.
    if (bytes.size() < 20) return std::unexpected(EffortError::malformed(effort_text::TRUNCATED));

    Proof proof;
    proof.n_labels = read_le64(bytes.data() + 10);
    // Both counts are judged before the full header length, so a 20-byte input with a bad count
    // reports that field rather than truncation. They must be valid before they set the path depth
    // and the number of openings.
    if (!valid_label_count(proof.n_labels))
        return std::unexpected(EffortError::malformed(effort_text::N_LABELS_FIELD));
    proof.challenges = read_le16(bytes.data() + 18);
    if (proof.challenges == 0 || proof.challenges > MAX_DECODED_CHALLENGES)
        return std::unexpected(EffortError::malformed(effort_text::CHALLENGES_FIELD));
    if (bytes.size() < PROOF_HEADER_SIZE) return std::unexpected(EffortError::malformed(effort_text::TRUNCATED));

    // The whole header, field by field; the reader then stands at the first opening.
    Reader in(bytes);
    // Any version is accepted here and merely carried along.
    proof.version = in.u16();
    proof.epoch = in.u64();
    // Read again only to move the position past the field.
    in.u64();  // n_labels, read above
    in.u16();  // challenges, read above
    in.copy_into(proof.pk);
    in.copy_into(proof.root);
    in.copy_into(proof.vrf_proof);
    if (in.failed()) return std::unexpected(in.error());

    const unsigned depth = path_length(proof.n_labels);
    // The reservation is bounded by the MAX_DECODED_CHALLENGES check above, whatever the input
    // claims.
    proof.openings.reserve(proof.challenges);
    for (std::uint16_t j = 0; j < proof.challenges; ++j) {
        Opening& opening = proof.openings.emplace_back();
        opening.target = in.label_opening(depth);
        const std::uint8_t tag = in.u8();
        // One check covers the target and the tag, and comes before the tag is used, as a failed
        // read would look like tag 0.
        if (in.failed()) return std::unexpected(in.error());
        if (tag == 1) {
            LabelOpening prev = in.label_opening(depth);
            LabelOpening antecedent = in.label_opening(depth);
            if (in.failed()) return std::unexpected(in.error());
            // Whether an opening at this index ought to have parents is not decided here; only the
            // tag counts.
            opening.parents = Parents{std::move(prev), std::move(antecedent)};
        } else if (tag != 0) {
            return std::unexpected(EffortError::malformed(effort_text::ANTECEDENT_TAG));
        }
    }
    // The input must end exactly at the last opening, so appended bytes are refused.
    if (in.position() != bytes.size()) return std::unexpected(EffortError::malformed(effort_text::TRAILING_BYTES));
    return proof;
}

}  // namespace vesk
