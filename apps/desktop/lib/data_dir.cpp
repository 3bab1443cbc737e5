#include "lib/data_dir.hpp"

#include "lib/utf8.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return {};
}

fs::path xdg_home(const char* variable, const fs::path& below_home) {
    if (const char* xdg = std::getenv(variable); xdg && xdg[0] == '/') return xdg;
    if (fs::path home = home_dir(); !home.empty()) return home / below_home;
    return {};
}

}  // namespace

fs::path user_data_home() { return xdg_home("XDG_DATA_HOME", fs::path(".local") / "share"); }
fs::path user_cache_home() { return xdg_home("XDG_CACHE_HOME", ".cache"); }

fs::path data_dir() {
    if (const char* v = std::getenv("OSTREL_DATA_DIR"); v && *v && is_valid_utf8(v)) return fs::path(v);
    if (fs::path data = user_data_home(); !data.empty()) return data / "ostrel";
    return fs::path(".") / "ostrel";
}

fs::path vault_path() { return data_dir() / "vault.ostrel"; }
fs::path connections_path() { return data_dir() / "connections.json"; }
fs::path known_hosts_path() { return data_dir() / "known_hosts.json"; }
fs::path logs_path() { return data_dir() / "logs"; }

}  // namespace ostrel
