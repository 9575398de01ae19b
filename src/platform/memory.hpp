// Large page-aligned memory blocks, the memory available, and LargeArray over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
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

}  // namespace vesk::platform
