#include "platform/files.hpp"

#include <string>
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

namespace {
class FileKindCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "file kind"; }
    std::string message(int) const override { return "not a regular file"; }
};
}  // namespace

std::error_code not_regular_file() {
    static const FileKindCategory category;
    return {1, category};
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path,
                                                                    std::size_t limit) {
    auto reader = FileReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    std::vector<std::uint8_t> content;
    if (auto done = reader->read_up_to(content, limit); !done) return std::unexpected(done.error());
    return content;
}

}  // namespace vesk::platform
