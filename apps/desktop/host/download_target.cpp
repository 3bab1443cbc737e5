/*
 * Reduces a suggested name to one file component and picks the first free name in a folder by
 * counting up. Explains a failed download by checking the folder's write access and free blocks,
 * falling back to the engine's text. Builds the JSON payload of the end event.
 */
#include "host/download_target.hpp"

#include "lib/json.hpp"

#include "ostrel/os_error.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace ostrel::host {

std::string download_file_name(std::string_view suggested) {
    // Both separators count, so "a\\b\\c.txt" gives "c.txt"; a trailing slash leaves an empty
    // name.
    const auto slash = suggested.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
    // A name holding a NUL byte also falls back to "download".
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return "download";
    return std::string(name);
}

std::filesystem::path unique_download_path(const std::filesystem::path& dir, std::string_view name) {
    const std::filesystem::path file(download_file_name(name));
    std::error_code ec;
    std::filesystem::path candidate = dir / file;
    const std::string stem = file.stem().string();
    const std::string ext = file.extension().string();
    // The error_code form of exists returns false on error instead of throwing, which ends the
    // loop at the current candidate. With x.json and x (1).json taken, it yields x (2).json.
    for (int i = 1; std::filesystem::exists(candidate, ec); ++i) {
        candidate = dir / (stem + " (" + std::to_string(i) + ")" + ext);
    }
    return candidate;
}

std::string download_failure_text(const std::filesystem::path& file, std::string_view engine_text) {
    const std::filesystem::path dir = file.parent_path().empty() ? "." : file.parent_path();
    // errno from the failed access names the reason; a missing folder gives ENOENT.
    if (::access(dir.c_str(), W_OK) != 0) return os_error_text(errno);
    struct statvfs room {};
    // Only f_bavail, the blocks free to unprivileged users, is checked; a failing statvfs falls
    // through to the engine text.
    if (::statvfs(dir.c_str(), &room) == 0 && room.f_bavail == 0) return os_error_text(ENOSPC);
    return std::string(engine_text);
}

std::string download_ended_payload(std::string_view url, std::string_view path, const std::optional<std::string>& error) {
    // "ok" is true exactly when no error is given, and "error" is added only then.
    Json payload = {{"url", url}, {"path", path}, {"ok", !error}};
    if (error) payload["error"] = *error;
    return to_compact(payload);
}

}  // namespace ostrel::host
