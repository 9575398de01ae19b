/*
 * Hashes a list of parts in one BLAKE3 pass, with the tag as the key derivation context.
 */
#include "crypto/tagged_hash.hpp"

#include <blake3.h>

namespace vesk {

// The reference construction, through the BLAKE3 library's public interface.
Hash32 tagged_hash(std::string_view tag, std::initializer_list<ByteView> parts) {
    blake3_hasher hasher;
    blake3_hasher_init_derive_key_raw(&hasher, tag.data(), tag.size());
    for (ByteView part : parts) {
        // The length in front keeps part boundaries distinct: "ab", "c" and "a", "bc" feed
        // different bytes.
        auto len = le64(part.size());
        blake3_hasher_update(&hasher, len.data(), len.size());
        blake3_hasher_update(&hasher, part.data(), part.size());
    }
    Hash32 out;
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    return out;
}

}  // namespace vesk
