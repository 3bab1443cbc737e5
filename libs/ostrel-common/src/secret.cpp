/*
 * Keeps secret bytes in a malloc'd buffer that sodium_memzero clears before memory is freed, on
 * clear, destruction, move-assignment and growth. Comparisons use sodium_memcmp. An optional
 * process-wide observer, set through set_secret_release_observer, gets each released block's
 * address and capacity after the wipe and before the free. wipe() also scrubs std::string buffers,
 * which take() uses after copying a string in.
 */
#include "ostrel/secret.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ostrel {

namespace {
// The observer and its context are separate atomics, read one after the other in observe_release.
std::atomic<SecretReleaseObserver> g_observer{nullptr};
std::atomic<void*> g_observer_context{nullptr};

void observe_release(const char* data, std::size_t capacity) noexcept {
    if (auto observer = g_observer.load(std::memory_order_acquire))
        observer(data, capacity, g_observer_context.load(std::memory_order_acquire));
}
}  // namespace

void set_secret_release_observer(SecretReleaseObserver observer, void* context) noexcept {
    // The context is stored before the observer, so a reader that acquires the new observer also
    // sees its context.
    g_observer_context.store(context, std::memory_order_release);
    g_observer.store(observer, std::memory_order_release);
}

void wipe(void* p, std::size_t n) noexcept {
    if (p && n) sodium_memzero(p, n);
}

void wipe(std::string& s) noexcept {
    // The terminating zero is part of the buffer, so the capacity plus one is wiped.
    wipe(s.data(), s.capacity() + 1);
    s.clear();
}

SecretBuffer::SecretBuffer(std::string_view bytes) { append(bytes); }

// The source is left empty, so its destructor frees nothing.
SecretBuffer::SecretBuffer(SecretBuffer&& o) noexcept
    : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& o) noexcept {
    if (this != &o) {
        // The buffer's own bytes are wiped and freed before the other buffer's block is taken
        // over.
        clear();
        data_ = o.data_;
        size_ = o.size_;
        capacity_ = o.capacity_;
        o.data_ = nullptr;
        o.size_ = o.capacity_ = 0;
    }
    return *this;
}

SecretBuffer::~SecretBuffer() { clear(); }

SecretBuffer SecretBuffer::take(std::string& s) {
    SecretBuffer b(s);
    // The copy is made before the string is scrubbed, so the bytes move across and no copy stays
    // in the string.
    wipe(s);
    return b;
}

SecretBuffer SecretBuffer::clone() const { return SecretBuffer(view()); }

void SecretBuffer::clear() noexcept {
    if (data_) {
        // The whole capacity is wiped, not just size_, so no byte of the block leaves here
        // unzeroed.
        wipe(data_, capacity_);
        observe_release(data_, capacity_);
        std::free(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void SecretBuffer::grow(std::size_t min_capacity) {
    if (min_capacity <= capacity_) return;
    // Growth at least doubles. A 32-byte buffer holding 30 bytes that gets 5 more becomes max(35,
    // 64, 32) = 64.
    std::size_t cap = std::max<std::size_t>({min_capacity, capacity_ * 2, 32});
    char* fresh = static_cast<char*>(std::malloc(cap));
    if (!fresh) throw std::bad_alloc();
    // The fresh block is zeroed, so bytes past size_ never hold old heap contents.
    std::memset(fresh, 0, cap);
    if (data_) {
        // The old block is copied, then wiped before it is freed.
        std::memcpy(fresh, data_, size_);
        wipe(data_, capacity_);
        observe_release(data_, capacity_);
        std::free(data_);
    }
    data_ = fresh;
    capacity_ = cap;
}

void SecretBuffer::reserve(std::size_t n) { grow(n); }

void SecretBuffer::append(std::string_view bytes) {
    if (bytes.empty()) return;
    grow(size_ + bytes.size());
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void SecretBuffer::push_back(char c) { append(std::string_view(&c, 1)); }

void SecretBuffer::resize(std::size_t n) {
    grow(n);
    if (n > size_) std::memset(data_ + size_, 0, n - size_);
    else if (n < size_) wipe(data_ + n, size_ - n);
    size_ = n;
}

bool SecretBuffer::equals(std::string_view other) const noexcept {
    if (other.size() != size_) return false;
    // Two empty values are equal without touching data_, which is null when empty.
    if (size_ == 0) return true;
    return sodium_memcmp(data_, other.data(), size_) == 0;
}

}  // namespace ostrel
