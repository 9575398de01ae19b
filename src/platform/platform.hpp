// The one place where Linux and Windows differ: files, console, random bytes, large allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vesk::platform {

// ---- random source -------------------------------------------------------------------------

// Fills `out` from the operating system's cryptographically secure source. Does not return
// on failure: the program stops with "Error: OS Error: N".
void fill_random(std::span<std::uint8_t> out);

// ---- large allocations ---------------------------------------------------------------------

// Thrown when a large block cannot be had; carries the size that was asked for.
class AllocationFailure : public std::bad_alloc {
public:
    explicit AllocationFailure(std::size_t bytes) : bytes_(bytes) {}
    std::size_t bytes() const noexcept { return bytes_; }
    const char* what() const noexcept override { return "large allocation failed"; }

private:
    std::size_t bytes_;
};

// Page-aligned, uninitialised memory for big arrays, on huge pages where the system offers
// them. Throws AllocationFailure. A request of 0 bytes gives a null pointer.
void* allocate_large(std::size_t bytes);
void free_large(void* p, std::size_t bytes) noexcept;

// Bytes of memory (physical and swap) that can be had now, when the system tells.
std::optional<std::uint64_t> available_memory();

// A fixed-size array of trivially copyable T in one large allocation; move-only.
template <class T>
class LargeArray {
public:
    LargeArray() = default;
    explicit LargeArray(std::size_t count) : count_(count) {
        if (count > SIZE_MAX / sizeof(T)) throw AllocationFailure(SIZE_MAX);
        data_ = static_cast<T*>(allocate_large(count * sizeof(T)));
    }
    LargeArray(LargeArray&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), count_(std::exchange(o.count_, 0)) {}
    LargeArray& operator=(LargeArray&& o) noexcept {
        if (this != &o) {
            release();
            data_ = std::exchange(o.data_, nullptr);
            count_ = std::exchange(o.count_, 0);
        }
        return *this;
    }
    LargeArray(const LargeArray&) = delete;
    LargeArray& operator=(const LargeArray&) = delete;
    ~LargeArray() { release(); }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return count_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    std::span<T> span() noexcept { return {data_, count_}; }
    std::span<const T> span() const noexcept { return {data_, count_}; }

private:
    void release() noexcept {
        if (data_) free_large(data_, count_ * sizeof(T));
        data_ = nullptr;
        count_ = 0;
    }
    T* data_ = nullptr;
    std::size_t count_ = 0;
};

// ---- files ---------------------------------------------------------------------------------

// Reads a whole file. A directory is an error.
std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path);

// True when metadata can be read for `path` (a file, a directory, a dangling link, anything).
bool path_exists(const std::filesystem::path& path);

// Creates a new file with owner-only access and writes `content`; never replaces anything
// that exists at `path` (exclusive creation). No directory is created.
std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> content);

// Writes `content` as the whole file at `path`. Where the path is a regular file or nothing,
// the bytes go to a temporary file in the same folder that is then renamed into place, so the
// path holds either the old or the complete new content. A symbolic link is followed to the
// file it names; a device or a pipe is written directly.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> content);

// Creates a directory and every missing parent; an existing directory is fine.
std::expected<void, std::error_code> create_directories(const std::filesystem::path& path);

// ---- arguments and paths -------------------------------------------------------------------

// The program's arguments as UTF-8 text, program path first (on Windows, read from the wide
// command line rather than through the ANSI code page).
std::vector<std::string> arguments(int argc, char** argv);
// A path from an argument as `arguments` gives it, and a path as UTF-8 text for display.
std::filesystem::path path_from_argument(std::string_view argument);
std::string display_path(const std::filesystem::path& path);

// ---- console -------------------------------------------------------------------------------

// Prepares the console for UTF-8 output (a no-op where it already is).
void init_console();
bool stderr_is_terminal();
// Writes and flushes at once.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

}  // namespace vesk::platform
