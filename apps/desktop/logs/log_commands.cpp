#include "logs/log_commands.hpp"

#include "lib/data_dir.hpp"
#include "logs/log_view.hpp"
#include "ostrel/os_error.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <memory>
#include <utility>

namespace ostrel {

namespace {

std::string canonical_or_fail(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) throw CommandError{path + ": " + os_error_text(errno)};
    return resolved.get();
}

// Whole components: /data/logs holds /data/logs/a.log, not /data/logs2/a.log.
bool is_within(const std::string& folder, const std::string& path) {
    if (path == folder) return true;
    if (folder == "/") return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The data directory is looked at again on every call (lib/data_dir.hpp), and its disk may hang: a
// blocking command.
Json logs_dir(Call&) { return Json(logs_path().string()); }

// The job catches its own failure: nothing is thrown across the co_await.
asio::awaitable<Json> read_on_worker(App& app, std::string path) {
    auto job = [path = std::move(path)]() -> std::pair<bool, std::string> {
        try {
            return {true, read_log_file(logs_path(), path)};
        } catch (...) {
            return {false, current_error_text()};
        }
    };
    auto [ok, text] = co_await run_blocking(app.runtime().blocking_pool(), std::move(job));
    if (!ok) throw CommandError{std::move(text)};
    co_return Json(std::move(text));
}

// The argument is read at once, in call order; the file is read on the blocking pool.
asio::awaitable<Json> read_log(Call& call) {
    std::string path = call.args.text("path");
    return read_on_worker(call.app, std::move(path));
}

const CommandSpec kCommands[] = {
    blocking("logs_dir", logs_dir),
    task("read_log", read_log),
};

}  // namespace

std::string read_log_file(const std::filesystem::path& logs_folder, const std::string& path) {
    const std::string folder = canonical_or_fail(logs_folder.string());
    const std::string target = canonical_or_fail(path);
    if (!is_within(folder, target)) throw CommandError{"path is outside the logs directory"};
    try {
        return read_log_view(target);
    } catch (CommandError& e) {
        // The text names the log it is about.
        e.text = target + ": " + e.text;
        throw;
    }
}

std::span<const CommandSpec> log_commands() { return kCommands; }

}  // namespace ostrel
