#pragma once
// SecretBuffer: bytes that are overwritten with zeros over the whole reserved capacity before the
// memory is released or moved away. Heap only, move-only; copies are explicit (`clone`).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

class SecretBuffer {
public:
    SecretBuffer() noexcept = default;
    explicit SecretBuffer(std::string_view bytes);
    SecretBuffer(SecretBuffer&& o) noexcept;
    SecretBuffer& operator=(SecretBuffer&& o) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer();

    // Takes the bytes of a string and wipes the string's whole buffer.
    static SecretBuffer take(std::string& s);

    SecretBuffer clone() const;
    void append(std::string_view bytes);
    void push_back(char c);
    void reserve(std::size_t n);
    void resize(std::size_t n);  // new bytes are zero
    void clear() noexcept;       // wipes and releases

    const char* data() const noexcept { return data_; }
    char* data() noexcept { return data_; }
    const std::uint8_t* bytes() const noexcept { return reinterpret_cast<const std::uint8_t*>(data_); }
    std::uint8_t* bytes() noexcept { return reinterpret_cast<std::uint8_t*>(data_); }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {data_ ? data_ : "", size_}; }

    // Constant-time comparison of contents (lengths are not secret).
    bool equals(std::string_view other) const noexcept;

private:
    void grow(std::size_t min_capacity);
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// For tests: called with every SecretBuffer's memory after it is wiped and just before it is
// freed (the whole capacity). Null removes the observer.
using SecretReleaseObserver = void (*)(const char* data, std::size_t capacity, void* context);
void set_secret_release_observer(SecretReleaseObserver observer, void* context) noexcept;

// Overwrites a buffer with zeros in a way the compiler keeps.
void wipe(void* p, std::size_t n) noexcept;
void wipe(std::string& s) noexcept;  // the whole capacity

}  // namespace ostrel
