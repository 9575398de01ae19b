// Large page-aligned memory blocks, the memory available, and LargeArray over them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace vesk::platform {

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

// Bytes of memory that the process can have now, when the system tells: physical memory and
// swap, bounded by the limits set on the process (Linux control groups and the address-space
// limit; on Windows, the job object's limits).
std::optional<std::uint64_t> available_memory();

#ifdef __linux__
// What the Linux memory control groups holding the process still allow it: for its own group
// and each one above it, the limit less the memory in use not counting the page cache that can
// be reclaimed (file pages, active and inactive: active_file and inactive_file, on version 1
// their totals over the groups below), the smallest of these; nothing where no group sets a
// limit. `cgroup_root` is where the control group file systems are mounted (/sys/fs/cgroup:
// version 2 at the root or in "unified", version 1 hierarchies in folders named after their
// controllers); `membership` is the text of /proc/self/cgroup.
std::optional<std::uint64_t> cgroup_memory_allowance(const std::filesystem::path& cgroup_root,
                                                     std::string_view membership);
#endif  // __linux__

namespace detail {
inline std::atomic<std::uint64_t> large_arrays_reserved{0};
}

// How many LargeArrays this process has reserved memory for so far (empty ones not counted).
// Tells memory filled again from memory asked for anew, which addresses cannot: a freed block's
// address may well come back for the next one.
inline std::uint64_t large_arrays_reserved() noexcept {
    return detail::large_arrays_reserved.load(std::memory_order_relaxed);
}

// A fixed-size array of trivially copyable T in one large allocation; move-only.
template <class T>
class LargeArray {
public:
    LargeArray() = default;
    explicit LargeArray(std::size_t count) : count_(count) {
        if (count > SIZE_MAX / sizeof(T)) throw AllocationFailure(SIZE_MAX);
        data_ = static_cast<T*>(allocate_large(count * sizeof(T)));
        if (data_) detail::large_arrays_reserved.fetch_add(1, std::memory_order_relaxed);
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

}  // namespace vesk::platform
