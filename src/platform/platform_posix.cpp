#include "platform/args.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/random.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace vesk::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes a descriptor when it goes out of scope unless released.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports a failure of close (which may carry a delayed write error).
    std::expected<void, std::error_code> close() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
        return {};
    }

private:
    int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

void write_all_quietly(int fd, std::string_view text) {
    // Nothing sensible can be done when the console itself fails.
    (void)write_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Writes, syncs and closes `fd`; the first failure wins.
std::expected<void, std::error_code> finish_file(Fd& fd, std::span<const std::uint8_t> content) {
    if (auto w = write_all(fd.get(), content); !w) return w;
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return std::unexpected(last_error());
    return fd.close();
}

// Follows symbolic links from `path` to the path they finally name, which need not exist.
std::expected<std::filesystem::path, std::error_code> resolve_links(std::filesystem::path path) {
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (hops >= 40) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        std::error_code ec;
        std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) return std::unexpected(ec);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
}

// A name beside `target` that nobody else uses, for writing the new content first.
std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    std::random_device noise;
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix = ".tmp-";
    for (int i = 0; i < 3; ++i) {
        auto r = noise();
        for (int d = 0; d < 4; ++d, r >>= 4) suffix += digits[r & 0x0f];
    }
    std::string name(1, '.');
    name.append(target.filename().native()).append(suffix);
    return target.parent_path() / name;
}

}  // namespace

// ---- random source -------------------------------------------------------------------------

void fill_random(std::span<std::uint8_t> out) {
    // libsodium reads the kernel's source (getrandom) and aborts the process if it cannot.
    if (sodium_init() < 0) {
        std::fputs("Error: OS Error: random source unavailable\n", stderr);
        std::exit(1);
    }
    randombytes_buf(out.data(), out.size());
}

// ---- large allocations ---------------------------------------------------------------------

namespace {
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

std::size_t mapped_length(std::size_t bytes) {
    auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Memory that can be had now (MemAvailable plus SwapFree), or SIZE_MAX when unknown.
std::size_t memory_available() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return SIZE_MAX;
    char line[256];
    unsigned long long available_kib = 0, swap_kib = 0, value = 0;
    bool seen = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
            available_kib = value;
            seen = true;
        } else if (std::sscanf(line, "SwapFree: %llu kB", &value) == 1) {
            swap_kib = value;
        }
    }
    std::fclose(f);
    if (!seen || available_kib + swap_kib > SIZE_MAX / 1024) return SIZE_MAX;
    return static_cast<std::size_t>((available_kib + swap_kib) * 1024);
}

// Linux grants address space beyond what memory can back and ends the process later, when the
// pages are touched; a big block is refused at once instead when it cannot be backed now.
constexpr std::size_t CHECKED_SIZE = std::size_t{64} << 20;
}  // namespace

void* allocate_large(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes > SIZE_MAX - 2 * HUGE_PAGE) throw AllocationFailure(bytes);
    if (bytes >= CHECKED_SIZE && bytes > memory_available()) throw AllocationFailure(bytes);
    std::size_t length = mapped_length(bytes);
    // Blocks of huge-page size and more are placed on a 2 MiB boundary, so the kernel can back
    // them with huge pages from the first byte; the spare head and tail are given back at once.
    std::size_t slack = length >= HUGE_PAGE ? HUGE_PAGE : 0;
    void* raw = ::mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw AllocationFailure(bytes);
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    auto aligned = slack ? (start + HUGE_PAGE - 1) & ~(std::uintptr_t{HUGE_PAGE} - 1) : start;
    if (aligned > start) ::munmap(raw, aligned - start);
    if (std::size_t tail = start + length + slack - (aligned + length); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Labels are read back at random positions: huge pages spare most TLB misses.
    if (slack) ::madvise(p, length, MADV_HUGEPAGE);
#endif
    return p;
}

std::optional<std::uint64_t> available_memory() {
    std::size_t bytes = memory_available();
    if (bytes == SIZE_MAX) return std::nullopt;
    return bytes;
}

void free_large(void* p, std::size_t bytes) noexcept {
    if (p) ::munmap(p, mapped_length(bytes));
}

// ---- arguments and paths -------------------------------------------------------------------

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::filesystem::path path_from_argument(std::string_view argument) { return std::filesystem::path(argument); }

std::string display_path(const std::filesystem::path& path) { return path.string(); }

// ---- files ---------------------------------------------------------------------------------

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path) {
    Fd fd(open_retrying(path.c_str(), O_RDONLY));
    if (!fd.valid()) return std::unexpected(last_error());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));

    // The size is a hint only: pipes and files that change while read are read to their end.
    std::vector<std::uint8_t> content(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1
                                                                            : std::size_t{65536});
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) content.resize(2 * content.size());
        ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    return content;
}

bool path_exists(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> content) {
    // O_EXCL also refuses a symbolic link at the path, even one that leads nowhere.
    Fd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (!fd.valid()) return std::unexpected(last_error());
    if (auto done = finish_file(fd, content); !done) {
        ::unlink(path.c_str());
        return done;
    }
    return {};
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> content) {
    auto resolved = resolve_links(path);
    if (!resolved) return std::unexpected(resolved.error());
    const std::filesystem::path& target = *resolved;

    struct stat st;
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return std::unexpected(last_error());
    if (exists && S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a pipe or a socket cannot be renamed over: write to it in place.
        Fd fd(open_retrying(target.c_str(), O_WRONLY | O_TRUNC));
        if (!fd.valid()) return std::unexpected(last_error());
        if (auto w = write_all(fd.get(), content); !w) return w;
        return fd.close();
    }
    // A file that may not be written keeps its content, as an in-place write would.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return std::unexpected(last_error());

    std::filesystem::path temp;
    int raw_fd = -1;
    for (int attempt = 0; attempt < 16 && raw_fd < 0; ++attempt) {
        temp = temp_sibling(target);
        // A new file gets the usual mode (0666 less the umask); a replaced one keeps its own.
        raw_fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, exists ? 0600 : 0666);
        if (raw_fd < 0 && errno != EEXIST) return std::unexpected(last_error());
    }
    if (raw_fd < 0) return std::unexpected(last_error());
    Fd fd(raw_fd);

    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    };
    if (exists) {
        // Ownership can only be kept by a privileged process; the mode can always be.
        if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) { /* keep our own ownership */ }
        if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(last_error());
    }
    if (auto done = finish_file(fd, content); !done) return fail(done.error());
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_error());

    // Make the rename itself durable; a folder that cannot be synced is no failure of the write.
    std::filesystem::path folder = target.parent_path();
    Fd dir(open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir.valid()) ::fsync(dir.get());
    return {};
}

std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(ec);
    // create_directories is content with an existing path of any kind; a file is not a folder.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(ENOTDIR, std::system_category()));
    return {};
}

// ---- console -------------------------------------------------------------------------------

void init_console() {
    // Terminals here take UTF-8 bytes as they are.
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void write_stdout(std::string_view text) { write_all_quietly(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) { write_all_quietly(STDERR_FILENO, text); }

}  // namespace vesk::platform
