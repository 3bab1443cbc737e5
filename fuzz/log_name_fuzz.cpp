// Session log names built from a user and a host as a server or the page gives them.
//
// Input: the seconds of the clock (4 bytes), the user (a piece), then the host. Checks: the log
// opens in its folder, twice in the same second under two names; each name is one valid UTF-8
// component of at most 255 bytes that begins with the stamp and ends with ".log".

#include "fuzz_support.hpp"
#include "logs/log_format.hpp"
#include "logs/session_log.hpp"

#include <unistd.h>

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(std::int32_t(in.u32())));
    const std::string_view user = in.piece();
    const std::string_view host = in.rest();
    const auto folder = fuzz::scratch_dir() / "logs";
    const std::string stamp = log_timestamps(now).file;

    OpenedLog first = open_session_log(user, host, 22, folder, [now] { return now; });
    fuzz::check(first.log != nullptr, "the log did not open: " + first.error, std::string(user) + "@" + std::string(host));
    OpenedLog second = open_session_log(user, host, 22, folder, [now] { return now; });
    fuzz::check(second.log != nullptr, "the second log of the same second did not open: " + second.error);
    fuzz::check(first.log->path() != second.log->path(), "two logs share one file");

    for (const auto* log : {first.log.get(), second.log.get()}) {
        const auto& path = log->path();
        const std::string name = path.filename().string();
        fuzz::check(path.parent_path() == folder, "the log is outside its folder", path.string());
        fuzz::check(name.size() <= 255, "the file name is longer than 255 bytes", name);
        fuzz::check(fuzz::is_utf8(name), "the file name is not valid UTF-8", name);
        fuzz::check(name.starts_with(stamp + "-") && name.ends_with(".log"), "the file name lost its form", name);
        ::unlink(path.c_str());
    }
    return 0;
}
