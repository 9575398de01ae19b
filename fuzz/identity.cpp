#include "miner/identity.hpp"
#include "targets.hpp"

#include <string_view>

namespace vesk::fuzz {

void identity(Input input) {
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    auto record = miner::parse_identity(text);
    if (!record) {
        expect(!record.error().message.empty(), "a refusal has a message");
        return;
    }
    auto key = miner::identity_key(*record);
    if (!key) return;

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
