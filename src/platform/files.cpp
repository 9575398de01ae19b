#include "platform/files.hpp"

#include <utility>

namespace vesk::platform {

// What the file readers of both systems share; opening, reading and closing are their own.

FileReader::FileReader(FileReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FileReader::~FileReader() { close(); }

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path,
                                                                    std::size_t limit) {
    auto reader = FileReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    std::vector<std::uint8_t> content;
    if (auto done = reader->read_up_to(content, limit); !done) return std::unexpected(done.error());
    return content;
}

}  // namespace vesk::platform
