#include "logs/log_commands.hpp"

#include "lib/data_dir.hpp"
#include "lib/utf8.hpp"
#include "ostrel/os_error.hpp"
#include "ostrel/read_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <memory>

namespace ostrel {

namespace {

std::string canonical_or_fail(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) throw CommandError{os_error_text(errno)};
    return resolved.get();
}

// Whole components: /data/logs holds /data/logs/a.log, not /data/logs2/a.log.
bool is_within(const std::string& folder, const std::string& path) {
    if (path == folder) return true;
    if (folder == "/") return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string read_whole(const std::string& path) {
    FileReadError error;
    auto bytes = read_whole_file(path, error);
    if (!bytes) throw CommandError{error.text};
    return std::move(*bytes);
}

Json logs_dir(Call&) { return Json(logs_path().string()); }

Json read_log(Call& call) {
    std::string path = call.args.text("path");
    return Json(read_log_file(logs_path(), path));
}

const CommandSpec kCommands[] = {
    at_once("logs_dir", logs_dir),
    at_once("read_log", read_log),
};

}  // namespace

std::string read_log_file(const std::filesystem::path& logs_folder, const std::string& path) {
    const std::string folder = canonical_or_fail(logs_folder.string());
    const std::string target = canonical_or_fail(path);
    if (!is_within(folder, target)) throw CommandError{"path is outside the logs directory"};
    std::string text = read_whole(target);
    if (!is_valid_utf8(text)) throw CommandError{"stream did not contain valid UTF-8"};
    return text;
}

std::span<const CommandSpec> log_commands() { return kCommands; }

}  // namespace ostrel
