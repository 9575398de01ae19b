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

FileReader::FileReader(FileReader&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), in_place_(std::exchange(other.in_place_, std::nullopt)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        in_place_ = std::exchange(other.in_place_, std::nullopt);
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

std::optional<FileState> FileReader::state() const {
    auto now = detail::state_of(handle_);
    if (now && in_place_) {
        // The move out of place changed the change time, and only that.
        if (now->id == in_place_->id && now->size == in_place_->size && now->modified == in_place_->modified)
            now->changed = in_place_->changed;
        now->left_aside = in_place_->left_aside;
    }
    return now;
}

std::expected<FileReader, std::error_code> FileReader::open_regular(const std::filesystem::path& path) {
    return detail::open_regular(path, nullptr);
}

bool FileReader::being_written() const { return detail::being_written(handle_); }

namespace {
// The errors of this layer that no system has a code for.
class FileKindCategory : public std::error_category {
public:
    enum Code { NOT_REGULAR = 1, BLOCK_DEVICE, REFUSED, HELD, WRITTEN_ELSEWHERE, FOREIGN_HOLD };
    const char* name() const noexcept override { return "file kind"; }
    std::string message(int code) const override {
        switch (code) {
            case BLOCK_DEVICE: return "is a block device";
            case REFUSED: return "holds a file that may not be replaced";
            case HELD: return "is held by another process";
            case WRITTEN_ELSEWHERE: return "is being written by another program";
            case FOREIGN_HOLD: return "is not an empty hold file";
            default: return "not a regular file";
        }
    }
};

std::error_code file_kind_error(FileKindCategory::Code code) {
    static const FileKindCategory category;
    return {code, category};
}
}  // namespace

std::error_code not_regular_file() { return file_kind_error(FileKindCategory::NOT_REGULAR); }
std::error_code block_device() { return file_kind_error(FileKindCategory::BLOCK_DEVICE); }
std::error_code refused_replacement() { return file_kind_error(FileKindCategory::REFUSED); }
std::error_code held_elsewhere() { return file_kind_error(FileKindCategory::HELD); }
std::error_code being_written_elsewhere() { return file_kind_error(FileKindCategory::WRITTEN_ELSEWHERE); }
std::error_code foreign_hold_file() { return file_kind_error(FileKindCategory::FOREIGN_HOLD); }

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path,
                                                                    std::size_t limit) {
    auto reader = FileReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    std::vector<std::uint8_t> content;
    if (auto done = reader->read_up_to(content, limit); !done) return std::unexpected(done.error());
    return content;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto id_a = file_id(a);
    return id_a && id_a == file_id(b);
}

// ---- writing -------------------------------------------------------------------------------

namespace {

using detail::Access;
using detail::Kind;
using detail::OpenFile;

namespace fs = std::filesystem;
using Name = fs::path::string_type;
using NameView = std::basic_string_view<fs::path::value_type>;

constexpr std::string_view TEMP_MARK = ".tmp-";   // new content being written
constexpr std::string_view ASIDE_MARK = ".old-";  // a file out of its place, old or new
constexpr std::size_t TEMP_DIGITS = 12;
// The longest file name the file systems in use take (255 bytes, or UTF-16 units on Windows).
constexpr std::size_t LONGEST_NAME = 255;

// "." + the target's name + `mark`: what every name of that kind beside `target` starts with. A
// long name gives as much of itself as leaves room for the mark and the digits.
Name side_prefix(const fs::path& target, std::string_view mark) {
    Name name = target.filename().native();
    const std::size_t room = LONGEST_NAME - 1 - mark.size() - TEMP_DIGITS;
    if (name.size() > room) name.resize(room);
    Name prefix(1, '.');
    prefix += name;
    for (char c : mark) prefix += static_cast<fs::path::value_type>(c);
    return prefix;
}

bool is_side_digit(fs::path::value_type c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_side_name(NameView name, NameView prefix) {
    if (name.size() != prefix.size() + TEMP_DIGITS || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), is_side_digit);
}

// True for a name that could be of either kind beside some target: a dot, something, a mark and
// the digits.
bool could_be_side_name(NameView name) {
    if (name.size() < 1 + TEMP_MARK.size() + TEMP_DIGITS || name.front() != '.') return false;
    const NameView digits = name.substr(name.size() - TEMP_DIGITS);
    if (!std::all_of(digits.begin(), digits.end(), is_side_digit)) return false;
    const NameView mark = name.substr(name.size() - TEMP_DIGITS - TEMP_MARK.size(), TEMP_MARK.size());
    auto is_mark = [&](std::string_view m) { return std::equal(mark.begin(), mark.end(), m.begin(), m.end()); };
    return is_mark(TEMP_MARK) || is_mark(ASIDE_MARK);
}

// A fresh name of kind `mark` beside `target`.
fs::path side_name(const fs::path& target, std::string_view mark) {
    std::random_device noise;
    static constexpr char digits[] = "0123456789abcdef";
    Name name = side_prefix(target, mark);
    for (int i = 0; i < 3; ++i) {
        auto r = noise();
        for (int d = 0; d < 4; ++d, r >>= 4) name += static_cast<fs::path::value_type>(digits[r & 0x0f]);
    }
    return target.parent_path() / name;
}

// Any category's way of saying `code` (the system's errno as well as the portable code).
bool is(const std::error_code& ec, std::errc code) { return ec == code; }

fs::path folder_of(const fs::path& target) {
    return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

// What the writers decide about a file they found at the path.
enum class Verdict { replace, keep, written_elsewhere };

// The Judge's verdict on the file `reader` has open; a file another program writes is kept
// whatever the Judge says.
Verdict verdict_on(FileReader& reader, const Judge& may_replace) {
    if (may_replace && !may_replace(reader)) return Verdict::keep;
    if (reader.being_written()) return Verdict::written_elsewhere;
    return Verdict::replace;
}

// The verdict on the regular file at `path` itself (no link followed), which a write has just
// taken out of its place, where `in_place` is its state before; one that cannot be opened is kept.
Verdict verdict_at(const fs::path& path, const std::optional<FileState>& in_place, const Judge& may_replace,
                   std::error_code* unreadable) {
    auto reader = detail::open_aside(path);
    if (!reader) {
        if (unreadable && reader.error() != not_regular_file()) *unreadable = reader.error();
        return Verdict::keep;
    }
    if (in_place) detail::ReaderAccess::set_in_place(*reader, *in_place);
    return verdict_on(*reader, may_replace);
}

std::error_code refusal(Verdict verdict) {
    return verdict == Verdict::written_elsewhere ? being_written_elsewhere() : refused_replacement();
}

// A file left aside by a killed run, held while it is dealt with.
struct Leftover {
    fs::path path;
    OpenFile held;
    bool refused;  // what the writer's Judge may not replace (anything, for an empty Judge)
};

// Holds every file that earlier writes to `target` left beside it under `names` and nobody holds
// any longer (their runs were killed), and judges each through the handle that holds it; the
// temporary files among them, never complete, are removed at once.
std::vector<Leftover> hold_leftovers(const fs::path& target, const std::vector<fs::path>& names, const Judge& may_replace) {
    const Name temp = side_prefix(target, TEMP_MARK);
    std::vector<Leftover> left;
    for (const fs::path& path : names) {
        auto held = detail::hold_leftover(path);
        if (!held) continue;
        if (is_side_name(path.filename().native(), temp)) {
            detail::remove_held(*held, path);
            continue;
        }
        bool refused = true;
        if (may_replace) {
            auto reader = detail::reader_of(*held);
            if (reader) {
                if (auto state = reader->state()) {
                    state->left_aside = true;
                    detail::ReaderAccess::set_in_place(*reader, *state);
                }
                // Held by this run alone: no other program writes it.
                refused = !may_replace(*reader);
            }
        }
        left.push_back({path, std::move(*held), refused});
    }
    return left;
}

// The order in which leftovers are dealt with: those that may not be replaced first, so that one
// of them is what goes back; by name within each.
std::vector<std::size_t> refused_first(const std::vector<Leftover>& left) {
    std::vector<std::size_t> order(left.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&left](std::size_t a, std::size_t b) {
        return left[a].refused != left[b].refused ? left[a].refused : left[a].path < left[b].path;
    });
    return order;
}

// What became of a file that may not be replaced, put back at its target.
enum class PutBack {
    failed,          // it stays aside, and so does what is at the target
    back,            // in place; the file it took the place of is still aside under its name
    back_and_clear,  // in place, and its name beside the target is free
};

// Puts a file that may not be replaced back at `target` in place of one there that may (the
// write then finds it there and refuses it, as it would have before the killed run): in one
// exchange where the system can, else in two moves; the replaceable file is removed, or told
// in `options.left_aside` if it has to stay.
PutBack put_refused_back(Leftover& file, const fs::path& target, const WriteOptions& options) {
    const Judge& may_replace = options.may_replace;
    (void)file.held.close();
    if (detail::exchange(file.path, target)) {
        if (verdict_at(file.path, std::nullopt, may_replace, nullptr) == Verdict::replace) detail::remove_file(file.path);
        return path_exists(file.path) ? PutBack::back : PutBack::back_and_clear;
    }
    const fs::path out = side_name(target, ASIDE_MARK);
    if (!detail::move_without_replacing(target, out)) return PutBack::failed;
    if (!detail::move_without_replacing(file.path, target)) {
        (void)detail::move_without_replacing(out, target);
        return PutBack::failed;
    }
    if (verdict_at(out, std::nullopt, may_replace, nullptr) == Verdict::replace)
        detail::remove_file(out);
    else if (options.left_aside)
        options.left_aside->push_back(out);
    return PutBack::back_and_clear;
}

// Clears what earlier writes to `target` left beside it and nobody holds any longer (their runs
// were killed), as files.hpp tells. Failures change nothing and are not reported; what stays
// aside is added to `options.left_aside`.
void clear_leftovers(const fs::path& target, const WriteOptions& options) {
    const std::vector<fs::path> names = options.side_names ? options.side_names->beside(target)
                                                           : SideNames::of_folder(folder_of(target)).beside(target);
    std::vector<Leftover> left = hold_leftovers(target, names, options.may_replace);
    bool exchanged = false;  // one file that may not be replaced has gone back in place
    for (const std::size_t k : refused_first(left)) {
        Leftover& file = left[k];
        if (!path_exists(target)) {
            (void)file.held.close();
            if (detail::move_without_replacing(file.path, target)) continue;
        } else if (!file.refused) {
            detail::remove_held(file.held, file.path);
            if (!path_exists(file.path)) continue;
        } else if (options.may_replace && !exchanged &&
                   verdict_at(target, std::nullopt, options.may_replace, nullptr) == Verdict::replace) {
            const PutBack back = put_refused_back(file, target, options);
            exchanged = back != PutBack::failed;
            if (back == PutBack::back_and_clear) continue;
        }
        if (options.left_aside) options.left_aside->push_back(file.path);
    }
}

// A file being written beside its target under a temporary name, held for as long as it lives so
// that no other run clears it away, and removed when dropped unless it was moved into place.
class TemporaryFile {
public:
    // Fails with the error of creating it.
    static std::expected<TemporaryFile, std::error_code> create_beside(const fs::path& target, Access access) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            fs::path path = side_name(target, TEMP_MARK);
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
    const fs::path& path() const { return path_; }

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

    // Gives the file another name beside its target, still held and still removed when dropped.
    std::expected<void, std::error_code> rename(const fs::path& to) {
        if (auto moved = detail::move_without_replacing(path_, to); !moved) return moved;
        path_ = to;
        return {};
    }

    // The file has been put in place by other means than move_to: it is no longer removed.
    void placed() { removed_ = true; }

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
// it, or the file system can make no exclusive move. What was created is removed again when the
// write fails.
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

// Writes a character device, a pipe or a socket where it is.
std::expected<void, std::error_code> write_to_device(const fs::path& target, std::span<const std::uint8_t> content) {
    auto file = detail::open_existing(target, Kind::other);
    if (!file) return std::unexpected(file.error());
    if (auto done = file->write(content); !done) return done;
    return file->close();
}

// Rewrites an existing regular file where it is, once the Judge has judged what it holds through
// the very handle that writes it. Whether another program writes it is asked first, before this
// one opens it for writing too.
std::expected<void, std::error_code> rewrite_in_place(const fs::path& target, std::span<const std::uint8_t> content,
                                                      const WriteOptions& options) {
    auto first = FileReader::open_regular(target);
    if (!first) return std::unexpected(first.error());
    if (first->being_written()) return std::unexpected(being_written_elsewhere());
    auto file = detail::open_for_rewrite(target);
    if (!file) return std::unexpected(file.error());
    auto reader = detail::reader_of(*file);
    if (!reader) return std::unexpected(reader.error());
    const auto was = first->state(), is_now = reader->state();
    if (!was || !is_now || was->id != is_now->id) return std::unexpected(refused_replacement());  // another file now
    if (options.may_replace && !options.may_replace(*reader)) return std::unexpected(refused_replacement());
    if (auto done = file->truncate(); !done) return done;
    if (auto done = file->write(content); !done) return done;
    if (auto done = file->sync(); !done) return done;
    return file->close();
}

// Where one way of putting the new file in place left it.
enum class Placing {
    in,           // in place, what it replaced judged replaceable
    again,        // the target changed meanwhile: another attempt
    unsupported,  // the system cannot do it this way
};

// In one step: the new file, renamed aside, exchanged with what is at `target` (`in_place` its
// state before), which is judged where it comes out: removed when it may go, else put back and the
// new file removed.
std::expected<Placing, std::error_code> place_by_exchange(TemporaryFile& temp, const fs::path& target,
                                                          const std::optional<FileState>& in_place,
                                                          const WriteOptions& options, std::error_code* unreadable) {
    const fs::path out = side_name(target, ASIDE_MARK);
    if (auto renamed = temp.rename(out); !renamed) return std::unexpected(renamed.error());
    if (options.before_exchange) options.before_exchange();
    auto exchanged = detail::exchange(out, target);
    if (!exchanged) {
        if (is(exchanged.error(), std::errc::no_such_file_or_directory) && !path_exists(target)) return Placing::again;
        if (is(exchanged.error(), std::errc::not_supported)) return Placing::unsupported;
        return std::unexpected(exchanged.error());
    }
    temp.placed();
    const Verdict verdict = verdict_at(out, in_place, options.may_replace, unreadable);
    if (verdict == Verdict::replace) {
        detail::remove_file(out);
        return Placing::in;
    }
    // Refused: the old file goes back, and the new one, out again, is removed.
    if (detail::exchange(out, target)) {
        if (detail::names(temp.file(), out)) detail::remove_file(out);
    } else if (options.left_aside) {
        options.left_aside->push_back(out);
    }
    return std::unexpected(refusal(verdict));
}

// The first of two moves: what is at `target` (`in_place` its state before) set aside and judged
// there; kept in `judged_aside` when it may go, for the new file to go in where nothing is at the
// next attempt, else put back. Killed in between, the old file waits aside for the next write to
// put back. Fails with the refusal, or with the error of a move while something is at the target.
std::expected<void, std::error_code> set_aside_judged(const fs::path& target, const std::optional<FileState>& in_place,
                                                      const WriteOptions& options, std::error_code* unreadable,
                                                      std::vector<fs::path>& judged_aside) {
    const fs::path aside = side_name(target, ASIDE_MARK);
    if (auto set_aside = detail::move_without_replacing(target, aside); !set_aside) {
        if (path_exists(target)) return set_aside;
        return {};  // gone meanwhile
    }
    const Verdict verdict = verdict_at(aside, in_place, options.may_replace, unreadable);
    if (verdict != Verdict::replace) {
        if (!detail::move_without_replacing(aside, target) && options.left_aside) options.left_aside->push_back(aside);
        return std::unexpected(refusal(verdict));
    }
    judged_aside.push_back(aside);
    return {};
}

// Puts the complete, synced file `temp` at `target`, replacing only what the Judge lets go.
// What is there is taken out of place before it is judged, so that what is judged is what is
// replaced, however it got there: in one exchange where the system can, else moved aside, and put
// back when refused. `options.before_move` (tests) runs right before each attempt.
std::expected<void, std::error_code> put_in_place(TemporaryFile& temp, const fs::path& target,
                                                  std::span<const std::uint8_t> content, const WriteOptions& options,
                                                  std::error_code* unreadable) {
    std::vector<fs::path> judged_aside;  // old files let go: removed once the new one is in
    auto done = [&]() -> std::expected<void, std::error_code> {
        for (const fs::path& path : judged_aside) detail::remove_file(path);
        detail::sync_folder(target);
        return {};
    };
    auto put_back = [&] {
        // What was judged goes back where it can; what cannot stays aside, and is told.
        for (const fs::path& path : judged_aside)
            if (!detail::move_without_replacing(path, target) && options.left_aside)
                options.left_aside->push_back(path);
    };
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (options.before_move) options.before_move();
        auto moved = temp.move_to(target, false);
        if (moved) return done();
        if (is(moved.error(), std::errc::not_supported) && !path_exists(target)) {
            // A file system without an exclusive move: where nothing is, a plain move does.
            if (auto replaced = temp.move_to(target, true); !replaced) return replaced;
            return done();
        }
        if (is(moved.error(), std::errc::not_supported) && judged_aside.empty()) {
            // A file system that can neither move without replacing nor link (nor so exchange or
            // set aside under a name of its own): the file there is judged through the handle
            // that rewrites it, never replaced unjudged.
            temp.discard();
            return rewrite_in_place(target, content, options);
        }
        if (!is(moved.error(), std::errc::file_exists)) return moved;

        // Something is at the target, as it was before it is moved (the move changes its change
        // time): what the Judge compares with what it judged before.
        const std::optional<FileState> in_place = detail::state_at(target);
        auto placing = place_by_exchange(temp, target, in_place, options, unreadable);
        if (!placing) return std::unexpected(placing.error());
        if (*placing == Placing::in) return done();
        if (*placing == Placing::again) continue;
        if (auto aside = set_aside_judged(target, in_place, options, unreadable, judged_aside); !aside) {
            put_back();
            return aside;
        }
    }
    // Files keep appearing at the target.
    put_back();
    return std::unexpected(std::make_error_code(std::errc::file_exists));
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

// The file a write to `path` reaches, links followed, and what it is; a folder is an error. A
// path that names a descriptor already open (standard output, redirected to a pipe or a file) is
// written where it is, as a device is.
struct WriteTarget {
    fs::path path;
    Kind kind;
};
std::expected<WriteTarget, std::error_code> write_target(const fs::path& path) {
    if (auto named = detail::check_name(path); !named) return std::unexpected(named.error());
    if (names_open_descriptor(path)) {
        auto kind = detail::inspect(path);
        if (!kind) return std::unexpected(kind.error());
        if (*kind == Kind::block) return std::unexpected(block_device());
        if (*kind != Kind::missing) return WriteTarget{path, Kind::other};
    }
    auto resolved = resolve_links(path);
    if (!resolved) return std::unexpected(resolved.error());
    if (auto named = detail::check_name(*resolved); !named) return std::unexpected(named.error());
    auto kind = detail::inspect(*resolved);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == Kind::block) return std::unexpected(block_device());
    return WriteTarget{std::move(*resolved), *kind};
}

}  // namespace

SideNames SideNames::of_folder(const fs::path& folder) {
    SideNames names;
    names.folder_ = folder;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        Name name = it->path().filename().native();
        if (could_be_side_name(name)) names.names_.push_back(std::move(name));
    }
    std::sort(names.names_.begin(), names.names_.end());
    return names;
}

std::vector<fs::path> SideNames::beside(const fs::path& target) const {
    std::vector<fs::path> found;
    for (const std::string_view mark : {TEMP_MARK, ASIDE_MARK}) {
        const Name prefix = side_prefix(target, mark);
        for (auto it = std::lower_bound(names_.begin(), names_.end(), prefix);
             it != names_.end() && NameView(*it).starts_with(prefix); ++it)
            if (is_side_name(*it, prefix)) found.push_back(target.parent_path() / *it);
    }
    return found;
}

void settle_leftovers(const fs::path& path, const WriteOptions& options) {
    auto found = write_target(path);
    if (found && found->kind != Kind::other) clear_leftovers(found->path, options);
}

// Both ways of creating a new file; `access` is owner-only or usual.
static std::expected<void, std::error_code> create_new(const fs::path& path, std::span<const std::uint8_t> content,
                                                       Access access, const WriteOptions& options) {
    if (auto named = detail::check_name(path); !named) return named;
    // Refuse early what is there already (a dangling link too); the move below refuses it again
    // should it appear meanwhile.
    if (path_exists(path)) return std::unexpected(std::make_error_code(std::errc::file_exists));
    clear_leftovers(path, options);
    if (path_exists(path)) return std::unexpected(std::make_error_code(std::errc::file_exists));  // put back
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

std::expected<void, std::error_code> create_new_file(const fs::path& path, std::span<const std::uint8_t> content,
                                                     const WriteOptions& options) {
    return create_new(path, content, Access::owner_only, options);
}

std::expected<void, std::error_code> create_new_public_file(const fs::path& path,
                                                            std::span<const std::uint8_t> content,
                                                            const WriteOptions& options) {
    return create_new(path, content, Access::usual, options);
}

std::expected<void, std::error_code> create_new_public_file(const fs::path& path,
                                                            std::span<const std::uint8_t> content,
                                                            const Judge& may_replace) {
    WriteOptions options;
    options.may_replace = may_replace;
    return create_new_public_file(path, content, options);
}

std::expected<void, std::error_code> replace_file(const fs::path& path, std::span<const std::uint8_t> content,
                                                  const WriteOptions& options) {
    auto found = write_target(path);
    if (!found) return std::unexpected(found.error());
    const fs::path& target = found->path;
    if (found->kind == Kind::other) {
        if (options.files_only) return std::unexpected(not_regular_file());
        return write_to_device(target, content);
    }
    const bool exists = found->kind == Kind::regular;
    // A file that may not be written keeps its content, as an in-place write would.
    if (exists)
        if (auto writable = detail::check_may_replace(target); !writable) return writable;

    clear_leftovers(target, options);
    const Access access = exists ? Access::as_replaced : Access::usual;
    auto temp = TemporaryFile::create_beside(target, access);
    if (!temp) {
        // A folder that takes no new file from this user: an existing file is judged and written
        // where it is, as a plain write would. Any other failure (no space, no inode, a quota, an
        // I/O error) leaves the old file as it is.
        if (!detail::is_permission_error(temp.error())) return std::unexpected(temp.error());
        return exists ? rewrite_in_place(target, content, options) : create_directly(target, content, access);
    }
    if (auto done = detail::set_access(temp->file(), access, target); !done) return done;
    if (auto done = temp->write(content); !done) return done;
    return put_in_place(*temp, target, content, options, options.unreadable);
}

std::expected<void, std::error_code> replace_file(const fs::path& path, std::span<const std::uint8_t> content,
                                                  const Judge& may_replace) {
    WriteOptions options;
    options.may_replace = may_replace;
    return replace_file(path, content, options);
}

std::expected<void, std::error_code> check_writable(const fs::path& path) {
    auto found = write_target(path);
    if (!found) return std::unexpected(found.error());
    if (found->kind == Kind::other) return {};
    // A file that the write would not be let replace (read-only, another user's in a sticky folder).
    if (found->kind == Kind::regular)
        if (auto replaceable = detail::check_may_replace(found->path); !replaceable) return replaceable;
    // The folder is asked to take a new file, as the write will ask it.
    auto probe = TemporaryFile::create_beside(found->path, Access::usual);
    if (probe) return {};
    if (found->kind == Kind::regular && detail::is_permission_error(probe.error()))
        return detail::check_may_write(found->path);  // written in place
    return std::unexpected(probe.error());
}

FolderHold::FolderHold(FolderHold&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FolderHold::~FolderHold() {
    if (handle_ != -1) detail::release_folder(handle_);
}

std::expected<FolderHold, std::error_code> FolderHold::take(const fs::path& folder) {
    auto handle = detail::hold_folder(folder);
    if (!handle) return std::unexpected(handle.error());
    return FolderHold(*handle);
}

}  // namespace vesk::platform
