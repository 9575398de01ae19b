#include <blake3.h>

#include <cstring>

#include "crypto/blake3/blake3.hpp"
#include "crypto/tagged_hash.hpp"

namespace vesk::blake3 {

Words8 context_key(std::string_view context) {
    blake3_hasher hasher;
    blake3_hasher_init_derive_key_raw(&hasher, context.data(), context.size());
    Words8 key;
    std::memcpy(key.data(), hasher.key, sizeof key);
    return key;
}

// Read-only once made; the first use of each tag pays one short hash.
const Words8& label_key() {
    static const Words8 key = context_key(TAG_LABEL);
    return key;
}

const Words8& leaf_key() {
    static const Words8 key = context_key(TAG_MERKLE_LEAF);
    return key;
}

const Words8& node_key() {
    static const Words8 key = context_key(TAG_MERKLE_NODE);
    return key;
}

}  // namespace vesk::blake3
