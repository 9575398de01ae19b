#include "miner/identity.hpp"
#include "miner/identity_json.hpp"
#include "targets.hpp"

#include <string_view>

namespace vesk::fuzz {

namespace {
// Refusals may quote a short prefix of a value, never a whole secret key (64 digits): the longest
// message, "invalid type: string \"…\", expected struct Identity at line L column C" with 20-digit
// numbers, stays well below this.
constexpr std::size_t MESSAGE_BOUND = 160;
}  // namespace

void identity(Input input) {
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    auto record = miner::parse_identity(text);
    if (!record) {
        expect(!record.error().message.empty(), "a refusal has a message");
        expect(record.error().message.size() <= MESSAGE_BOUND, "a refusal quotes at most a short prefix of the file");
        return;
    }
    auto key = miner::identity_key(*record);
    if (!key) {
        expect(key.error().message.size() <= MESSAGE_BOUND, "a refused key is not quoted");
        return;
    }

    // What loads is written back and loads to the same key.
    const std::string written = miner::serialize_identity(miner::Identity::of(*key));
    expect(written.size() == 154, "a written identity is 154 bytes");
    auto again = miner::parse_identity(written);
    expect(again.has_value(), "a written identity parses");
    auto rebuilt = miner::identity_key(*again);
    expect(rebuilt.has_value(), "a written identity loads");
    expect(rebuilt->to_bytes() == key->to_bytes(), "the written identity holds the same secret key");
    expect(rebuilt->public_key() == key->public_key(), "the written identity holds the same public key");
}

}  // namespace vesk::fuzz
