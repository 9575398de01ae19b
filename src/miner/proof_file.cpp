#include "miner/proof_file.hpp"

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

}  // namespace vesk::miner
