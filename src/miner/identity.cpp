// The identity file: the record, its writer and its loader (the JSON reader is identity_json).
#include "miner/identity.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "crypto/bytes.hpp"
#include "miner/identity_json.hpp"
#include "platform/command_line.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace vesk::miner {

namespace {

void wipe(std::string& s) { sodium_memzero(s.data(), s.size()); }
template <class T, std::size_t N>
void wipe(std::array<T, N>& a) { sodium_memzero(a.data(), a.size() * sizeof(T)); }
void wipe(std::vector<std::uint8_t>& v) { sodium_memzero(v.data(), v.size()); }

}  // namespace

SecretKey new_secret_key() {
    WideBytes wide;
    platform::fill_random(wide);
    auto key = SecretKey::from_wide(wide);
    wipe(wide);
    // x = 0 has probability about 2^-252: a broken random source, not a recoverable error.
    if (!key) std::abort();
    return std::move(*key);
}

Identity::~Identity() { wipe(sk); }

Identity Identity::of(const SecretKey& key) {
    KeyBytes secret = key.to_bytes();
    Identity id(to_hex(secret), to_hex(key.public_key().to_bytes()));
    wipe(secret);
    return id;
}

std::string serialize_identity(const Identity& identity) {
    std::string text;
    text.reserve(20 + identity.sk.size() + identity.pk.size());
    text.append("{\n  \"sk\": \"").append(identity.sk).append("\",\n  \"pk\": \"").append(identity.pk).append("\"\n}");
    return text;
}

std::expected<void, std::error_code> write_new_identity(const std::filesystem::path& path, const SecretKey& key,
                                                        const platform::WriteOptions& options) {
    std::string text = serialize_identity(Identity::of(key));
    auto written = platform::create_new_file(path, as_bytes(text), options);
    wipe(text);
    return written;
}

std::expected<SecretKey, Error> identity_key(const Identity& identity) {
    auto decoded = from_hex(identity.sk);
    if (!decoded) return std::unexpected(Error(std::move(decoded).error()));
    if (decoded->size() != 32) {
        wipe(*decoded);
        return std::unexpected(Error("secret key must be 32 bytes"));
    }
    KeyBytes secret;
    std::copy(decoded->begin(), decoded->end(), secret.begin());
    wipe(*decoded);
    auto key = SecretKey::from_bytes(secret);
    wipe(secret);
    if (!key) return std::unexpected(Error(key.error().message()));
    return std::move(*key);
}

namespace {

// The key of the identity file read from `reader`. A `pk` that is not the key's own (a damaged
// `sk`, one edited by hand, or no key at all) gets a note naming the key in use.
std::expected<SecretKey, Error> load_from(platform::FileReader& reader, const std::filesystem::path& path) {
    // One byte past the cap tells a file that is too large from one that just fits.
    std::vector<std::uint8_t> content;
    if (auto read = reader.read_up_to(content, MAX_IDENTITY_FILE_SIZE + 1); !read) {
        wipe(content);
        return std::unexpected(file_error("reading", path, read.error()));
    }
    if (content.size() > MAX_IDENTITY_FILE_SIZE) {
        wipe(content);
        return std::unexpected(file_error(
            "reading", path,
            fmt::format("larger than {} bytes, too large for an identity file", MAX_IDENTITY_FILE_SIZE)));
    }
    auto identity = parse_identity({reinterpret_cast<const char*>(content.data()), content.size()});
    wipe(content);
    if (!identity) return std::unexpected(std::move(identity).error());
    auto key = identity_key(*identity);
    if (!key) return key;
    const std::string in_use = to_hex(key->public_key().to_bytes());
    auto stated = from_hex(identity->pk);
    if (!stated || stated->size() != in_use.size() / 2)
        // Not shown: it may be anything, even the secret key pasted in the wrong place.
        platform::write_stderr(fmt::format("note: {} states a public key that is not {} hexadecimal digits; its secret "
                                           "key gives {}; using {}\n",
                                           platform::display_path(path), in_use.size(), in_use, in_use));
    else if (to_hex(*stated) != in_use)
        platform::write_stderr(fmt::format("note: {} states the public key {}, but its secret key gives {}; using {}\n",
                                           platform::display_path(path), to_hex(*stated), in_use, in_use));
    return key;
}

}  // namespace

std::expected<SecretKey, Error> load_identity(const std::filesystem::path& path) {
    auto reader = platform::FileReader::open(path);
    if (!reader) return std::unexpected(file_error("reading", path, reader.error()));
    return load_from(*reader, path);
}

std::expected<SecretKey, Error> load_identity_file(const std::filesystem::path& path) {
    auto reader = platform::FileReader::open_regular(path);
    if (!reader && reader.error() == platform::not_regular_file())
        return std::unexpected(Error(fmt::format("{} is not a regular file", platform::display_path(path))));
    if (!reader) return std::unexpected(file_error("reading", path, reader.error()));
    return load_from(*reader, path);
}

}  // namespace vesk::miner
