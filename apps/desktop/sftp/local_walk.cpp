#include "sftp/local_walk.hpp"

#include "ostrel/runtime.hpp"
#include "ostrel/ssh/os_error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

namespace ostrel {

namespace {

LocalFolder read_folder_now(const std::string& path) {
    LocalFolder out;
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) {
        out.error = last_os_error_text();
        return out;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (e == nullptr) {
            if (errno != 0) out.error = last_os_error_text();
            break;
        }
        std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            out.error = last_os_error_text();
            break;
        }
        out.entries.push_back({std::string(name), S_ISDIR(st.st_mode)});
    }
    return out;
}

}  // namespace

asio::awaitable<LocalFolder> read_local_folder(asio::thread_pool& pool, std::string path) {
    auto job = [path] { return read_folder_now(path); };
    co_return co_await run_blocking(pool, job);
}

asio::awaitable<std::optional<std::string>> make_local_folders(asio::thread_pool& pool, std::string path) {
    auto job = [path]() -> std::optional<std::string> {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) return os_error_text(ec.value());
        return std::nullopt;
    };
    co_return co_await run_blocking(pool, job);
}

}  // namespace ostrel
