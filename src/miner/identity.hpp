// The identity file: a miner's key pair as hexadecimal JSON, its writer and its loader.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "crypto/keys.hpp"
#include "platform/files.hpp"
#include "miner/report.hpp"

namespace vesk::miner {

// The record kept in an identity file: both key encodings as hexadecimal text. The secret
// text is wiped when the record is dropped.
struct Identity {
    std::string sk;
    std::string pk;

    Identity() = default;
    Identity(std::string sk_hex, std::string pk_hex) : sk(std::move(sk_hex)), pk(std::move(pk_hex)) {}
    Identity(const Identity&) = default;
    Identity(Identity&&) noexcept = default;
    Identity& operator=(const Identity&) = default;
    Identity& operator=(Identity&&) noexcept = default;
    ~Identity();

    // Both encodings of `key` in lower-case hexadecimal.
    static Identity of(const SecretKey& key);
};

// A new key: 64 bytes of the system's random source reduced into a secret scalar. A random
// source that fails stops the program (platform::fill_random).
SecretKey new_secret_key();

// The file's text, byte for byte: four lines, `sk` first, no final line feed (154 bytes for
// 64-digit keys).
std::string serialize_identity(const Identity& identity);

// Writes the identity file of `key` at `path` with owner-only access. Refuses (with
// std::errc::file_exists) to replace anything already there; the caller adds the context.
// `options` may list the folder's side names and collect what stays aside (its Judge is not used).
std::expected<void, std::error_code> write_new_identity(const std::filesystem::path& path, const SecretKey& key,
                                                        const platform::WriteOptions& options = {});

// Rebuilds the key from the record's `sk`; `pk` is not looked at.
std::expected<SecretKey, Error> identity_key(const Identity& identity);

// The most bytes an identity file may have (a written one has 154): the loader reads no more,
// whatever the path leads to (a huge file, /dev/zero, a pipe).
inline constexpr std::size_t MAX_IDENTITY_FILE_SIZE = 64 * 1024;

// Reads, parses and rebuilds; file errors, and a file over MAX_IDENTITY_FILE_SIZE, come under
// the context "reading {path}". Messages show at most a short prefix of any text in the file.
// A `pk` that is not the key rebuilt from `sk` (another key, or not 64 hexadecimal digits) is not
// refused (`pk` is not what counts) but noted on standard error with the public key in use; the
// case of its digits does not matter.
std::expected<SecretKey, Error> load_identity(const std::filesystem::path& path);

// load_identity of a regular file only: anything else at `path` (a pipe, which could keep the
// run waiting for ever, or a device) is refused with "{path} is not a regular file" unopened.
std::expected<SecretKey, Error> load_identity_file(const std::filesystem::path& path);

}  // namespace vesk::miner
