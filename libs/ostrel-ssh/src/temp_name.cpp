#include "ostrel/ssh/temp_name.hpp"

#include <cstdint>
#include <cstdio>
#include <random>

namespace ostrel::ssh {

namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kAsideSuffix = ".ostrel-old";
constexpr std::size_t kNameMax = 255;

std::string_view folder_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// At most 64 bytes, not inside a UTF-8 sequence.
std::string_view cut_name(std::string_view name) {
    if (name.size() <= 64) return name;
    std::size_t cut = 64;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

std::string hex16(std::uint64_t v) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
    return hex;
}

}  // namespace

std::string temp_name_beside(std::string_view path) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string out(folder_of(path));
    out += '.';
    out += cut_name(name_of(path));
    out += '.';
    out += hex16(random());
    out += kPartSuffix;
    return out;
}

bool is_temp_name_for(std::string_view file_name, std::string_view target_name) {
    const std::string_view cut = cut_name(target_name);
    const std::size_t size = 1 + cut.size() + 1 + 16 + kPartSuffix.size();
    if (file_name.size() != size || file_name[0] != '.' || !file_name.substr(1).starts_with(cut) ||
        file_name[1 + cut.size()] != '.' || !file_name.ends_with(kPartSuffix))
        return false;
    for (char c : file_name.substr(2 + cut.size(), 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string aside_name_beside(std::string_view path) {
    const std::string_view name = name_of(path);
    std::string out(folder_of(path));
    if (name.size() + kAsideSuffix.size() <= kNameMax) {
        out += name;
    } else {
        std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
        out += cut_name(name);
        out += '.';
        out += hex16(hash);
    }
    out += kAsideSuffix;
    return out;
}

}  // namespace ostrel::ssh
