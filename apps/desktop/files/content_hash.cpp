/*
 * Hashes a file's bytes with libsodium's unkeyed generic hash, reading 64 KiB pieces into one
 * running state and returning the digest as lower-case hex. Each failure (library start, open,
 * stat, a file that is not regular, a read error) is thrown as a CommandError, so the caller gets
 * either a hash or one error text.
 */
#include "files/content_hash.hpp"

#include "lib/command.hpp"
#include "ostrel/local/unique_fd.hpp"
#include "ostrel/ssh/os_error.hpp"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

namespace ostrel {

std::string file_content_hash(const std::string& path) {
    // sodium_init may run more than once; only a negative result means the library cannot be used,
    // and then nothing is read.
    if (sodium_init() < 0) throw CommandError{"the hash library could not start"};
    // Without waiting for a pipe's writer: a pipe is refused below.
    local::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) throw CommandError{last_os_error_text()};
    // A pipe or a device may never end.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw CommandError{last_os_error_text()};
    // O_NONBLOCK only keeps open from waiting; this check keeps the read loop below to files that
    // end.
    if (!S_ISREG(st.st_mode)) throw CommandError{path + " is not a regular file"};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
    std::vector<unsigned char> piece(std::size_t{1} << 16);
    for (;;) {
        const ssize_t n = ::read(fd.get(), piece.data(), piece.size());
        // An interrupted read is retried, and a read of zero bytes is the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw CommandError{last_os_error_text()};
        if (n == 0) break;
        crypto_generichash_update(&state, piece.data(), static_cast<unsigned long long>(n));
    }
    std::array<unsigned char, crypto_generichash_BYTES> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    std::array<char, crypto_generichash_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    // sodium_bin2hex writes two digits per byte plus a closing zero, so only the digits are taken:
    // 32 bytes give 64 characters.
    return std::string(hex.data(), digest.size() * 2);
}

}  // namespace ostrel
