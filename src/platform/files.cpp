#include "platform/files.hpp"
#include "platform/files_system.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::platform {

// What the readers and writers of both systems share: how files are read in bounded steps, and
// how a file is created exclusively or replaced all at once. Each system supplies the steps
// (files_system.hpp); the order of them and what a failure leaves behind are decided here.

FileReader::FileReader(FileReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FileReader::~FileReader() { close(); }

std::expected<void, std::error_code> FileReader::read_up_to(std::vector<std::uint8_t>& out, std::size_t size) {
    // The buffer grows with what arrives, so a large `size` costs nothing unless the bytes come.
    constexpr std::size_t CHUNK = 64 * 1024;
    std::size_t used = out.size();
    while (used < size) {
        if (out.size() == used) out.resize(std::min(size, std::max(used * 2, used + CHUNK)));
        auto got = detail::read_some(handle_, std::span(out).subspan(used));
        if (!got) {
            out.resize(used);
            return std::unexpected(got.error());
        }
        if (*got == 0) break;
        used += *got;
    }
    out.resize(used);
    return {};
}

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

// ---- writing -------------------------------------------------------------------------------

namespace {

using detail::Access;
using detail::Kind;
using detail::OpenFile;

namespace fs = std::filesystem;
using Name = fs::path::string_type;
using NameView = std::basic_string_view<fs::path::value_type>;

constexpr std::string_view TEMP_MARK = ".tmp-";
constexpr std::size_t TEMP_DIGITS = 12;

// "." + the target's name + ".tmp-": what every temporary name of `target` starts with.
Name temp_prefix(const fs::path& target) {
    Name prefix(1, '.');
    prefix += target.filename().native();
    for (char c : TEMP_MARK) prefix += static_cast<fs::path::value_type>(c);
    return prefix;
}

bool is_temp_name(NameView name, NameView prefix) {
    if (name.size() != prefix.size() + TEMP_DIGITS || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](auto c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A fresh name beside `target` for writing the new content first.
fs::path temp_sibling(const fs::path& target) {
    std::random_device noise;
    static constexpr char digits[] = "0123456789abcdef";
    Name name = temp_prefix(target);
    for (int i = 0; i < 3; ++i) {
        auto r = noise();
        for (int d = 0; d < 4; ++d, r >>= 4) name += static_cast<fs::path::value_type>(digits[r & 0x0f]);
    }
    return target.parent_path() / name;
}

// Removes the temporary files of `target` that no writer holds: those of runs that ended before
// they could move them into place. Failures change nothing and are not reported.
void remove_stale_temporaries(const fs::path& target) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const Name prefix = temp_prefix(target);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const Name name = it->path().filename().native();
        if (is_temp_name(name, prefix)) detail::remove_if_abandoned(folder / name);
    }
}

bool is(const std::error_code& ec, std::errc code) { return ec == std::make_error_code(code); }

// A file being written beside its target under a temporary name, held for as long as it lives so
// that no other run clears it away, and removed when dropped unless it was moved into place.
class TemporaryFile {
public:
    // Fails with the error of creating it.
    static std::expected<TemporaryFile, std::error_code> create_beside(const fs::path& target, Access access) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            fs::path path = temp_sibling(target);
            auto file = detail::create_temporary_file(path, access);
            if (file) return TemporaryFile(std::move(*file), std::move(path));
            if (!is(file.error(), std::errc::file_exists)) return std::unexpected(file.error());
        }
        return std::unexpected(std::make_error_code(std::errc::file_exists));
    }

    TemporaryFile(TemporaryFile&& other) noexcept
        : file_(std::move(other.file_)), path_(std::move(other.path_)), removed_(std::exchange(other.removed_, true)) {}
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { discard(); }

    OpenFile& file() { return file_; }

    // Writes all of `content` and syncs it to the disk.
    std::expected<void, std::error_code> write(std::span<const std::uint8_t> content) {
        if (auto done = file_.write(content); !done) return done;
        return file_.sync();
    }

    // Moves the file to `target` while it is still held (`replace` says whether over what is
    // there); once moved it is no longer removed.
    std::expected<void, std::error_code> move_to(const fs::path& target, bool replace) {
        auto moved = replace ? detail::move_replacing(path_, target) : detail::move_without_replacing(path_, target);
        if (moved) removed_ = true;
        return moved;
    }

    // Removes the file now, unless it was moved into place.
    void discard() noexcept {
        if (!removed_) detail::remove_file(path_);
        removed_ = true;
    }

private:
    TemporaryFile(OpenFile file, fs::path path) : file_(std::move(file)), path_(std::move(path)) {}
    OpenFile file_;
    fs::path path_;
    bool removed_ = false;
};

// Creates `path` exclusively and writes it directly: where no temporary file can be made beside
// it (a name too long for the suffix), or the file system can make no exclusive move. What was
// created is removed again when the write fails.
std::expected<void, std::error_code> create_directly(const fs::path& path, std::span<const std::uint8_t> content,
                                                     Access access) {
    auto file = detail::create_exclusive(path, access);
    if (!file) return std::unexpected(file.error());
    auto done = file->write(content);
    if (done) done = file->sync();
    if (done) done = file->close();
    if (!done) detail::remove_file(path);
    return done;
}

// Writes an existing file, pipe or device where it is; a file is truncated first and synced after.
std::expected<void, std::error_code> write_in_place(const fs::path& target, std::span<const std::uint8_t> content,
                                                    Kind kind) {
    auto file = detail::open_existing(target, kind);
    if (!file) return std::unexpected(file.error());
    if (auto done = file->write(content); !done) return done;
    if (kind == Kind::regular)
        if (auto done = file->sync(); !done) return done;
    return file->close();
}

// Follows symbolic links from `path` to the path they finally name, which need not exist.
std::expected<fs::path, std::error_code> resolve_links(fs::path path) {
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
        if (hops >= 40) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return std::unexpected(ec);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
}

}  // namespace

// Both ways of creating a new file; `access` is owner-only or usual.
static std::expected<void, std::error_code> create_new(const fs::path& path, std::span<const std::uint8_t> content,
                                                Access access) {
    if (auto named = detail::check_name(path); !named) return named;
    // Refuse early what is there already (a dangling link too); the move below refuses it again
    // should it appear meanwhile.
    if (path_exists(path)) return std::unexpected(std::make_error_code(std::errc::file_exists));
    remove_stale_temporaries(path);
    auto temp = TemporaryFile::create_beside(path, access);
    if (!temp) return create_directly(path, content, access);
    if (auto done = detail::set_access(temp->file(), access, path); !done) return done;
    if (auto done = temp->write(content); !done) return done;
    auto moved = temp->move_to(path, false);
    if (moved) {
        detail::sync_folder(path);
        return {};
    }
    if (is(moved.error(), std::errc::not_supported)) {
        temp->discard();
        return create_directly(path, content, access);
    }
    return moved;
}

std::expected<void, std::error_code> create_new_file(const fs::path& path, std::span<const std::uint8_t> content) {
    return create_new(path, content, Access::owner_only);
}

std::expected<void, std::error_code> create_new_public_file(const fs::path& path,
                                                            std::span<const std::uint8_t> content) {
    return create_new(path, content, Access::usual);
}

std::expected<void, std::error_code> replace_file(const fs::path& path, std::span<const std::uint8_t> content) {
    if (auto named = detail::check_name(path); !named) return named;
    auto resolved = resolve_links(path);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& target = *resolved;
    if (auto named = detail::check_name(target); !named) return named;

    auto kind = detail::inspect(target);
    if (!kind) return std::unexpected(kind.error());
    // A device, a pipe or a socket cannot be moved over: it is written where it is.
    if (*kind == Kind::other) return write_in_place(target, content, Kind::other);
    const bool exists = *kind == Kind::regular;
    // A file that may not be written keeps its content, as an in-place write would.
    if (exists)
        if (auto writable = detail::check_may_write(target); !writable) return writable;

    remove_stale_temporaries(target);
    const Access access = exists ? Access::as_replaced : Access::usual;
    auto temp = TemporaryFile::create_beside(target, access);
    if (!temp) {
        // No temporary file beside it (a folder the user may not write, a name too long for the
        // suffix): the file is written where it is, as a plain write would.
        return exists ? write_in_place(target, content, Kind::regular) : create_directly(target, content, access);
    }
    if (auto done = detail::set_access(temp->file(), access, target); !done) return done;
    if (auto done = temp->write(content); !done) return done;
    // The file is held until the new content is in place.
    if (auto moved = temp->move_to(target, true); !moved) return moved;
    detail::sync_folder(target);
    return {};
}

}  // namespace vesk::platform
