#include "ostrel/ssh/temp_name.hpp"

#include <cstdint>
#include <cstdio>
#include <random>

namespace ostrel::ssh {

std::string temp_name_beside(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() > 64) {
        std::size_t cut = 64;
        // Not inside a UTF-8 sequence: back up over its continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name = name.substr(0, cut);
    }
    thread_local std::mt19937_64 random{std::random_device{}()};
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random()));
    std::string out(folder);
    out += '.';
    out += name;
    out += '.';
    out += hex;
    out += ".part";
    return out;
}

}  // namespace ostrel::ssh
