/*
 * Hashes a remote file's contents by downloading it into a file with a random name in the
 * program's private temporary folder and hashing that copy on the blocking pool. The remote kind
 * is checked first, so a missing path gives nothing and anything but a file or a link to one is
 * refused before any byte is read. ReadBackFile owns the temporary name and removes it when it
 * goes out of scope, whether the download and hash succeed or throw.
 */
#include "sftp/remote_content_hash.hpp"

#include "files/content_hash.hpp"
#include "files/private_temp_dir.hpp"
#include "lib/command.hpp"
#include "sftp/remote_kind.hpp"

#include "ostrel/runtime.hpp"

#include <sodium.h>

#include <array>
#include <filesystem>

namespace ostrel {

namespace {

// A name of its own in the program's temporary folder, removed with whatever is there when this goes.
class ReadBackFile {
public:
    // The name is 8 random bytes as 16 hex digits; hex has 17 chars because sodium_bin2hex writes
    // a terminating zero, which the string leaves out.
    ReadBackFile() {
        auto dir = private_temp_dir();
        if (auto* refused = std::get_if<std::string>(&dir)) throw CommandError{*refused};
        std::array<unsigned char, 8> random{};
        randombytes_buf(random.data(), random.size());
        std::array<char, 17> hex{};
        sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
        path_ = (std::get<std::filesystem::path>(dir) / ("read-back-" + std::string(hex.data(), 16))).string();
    }
    ~ReadBackFile() {
        std::error_code ignored;
        // The error is ignored because the file may never have been made, for example when the
        // download failed first.
        std::filesystem::remove(path_, ignored);
    }
    ReadBackFile(const ReadBackFile&) = delete;
    ReadBackFile& operator=(const ReadBackFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

asio::awaitable<std::optional<std::string>> remote_content_hash(asio::thread_pool& pool, ssh::Client client,
                                                                std::string path) {
    const EntryKind kind = co_await remote_entry_kind(client, path);
    if (kind == EntryKind::Missing) co_return std::nullopt;
    // A pipe or a device may never end.
    if (kind != EntryKind::File && kind != EntryKind::LinkToFile) throw CommandError{path + " is not a regular file"};
    // sodium_init has to succeed before ReadBackFile is made, since its constructor draws random
    // bytes.
    if (sodium_init() < 0) throw CommandError{"the hash library could not start"};
    ReadBackFile local;
    co_await ssh::download_file(client, path, local.path(), 0600);
    auto job = [at = local.path()] { return file_content_hash(at); };
    co_return co_await run_blocking(pool, job);
}

}  // namespace ostrel
