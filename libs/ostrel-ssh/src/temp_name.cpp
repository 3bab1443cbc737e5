/*
 * Derives the names a copy uses beside its target: a hidden ".name.<id>.part" file being written,
 * and a "name.<id>.ostrel-old" file set aside, both in the target's folder. The id is 16 lowercase
 * hex digits made from libsodium random bytes. The is_*_name_for checks recognise a name built for
 * a given target with any such id.
 */
#include "ostrel/ssh/temp_name.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace ostrel::ssh {

namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kAsideSuffix = ".ostrel-old";
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kIdSize = 16;

std::string_view folder_of(std::string_view path) {
    const auto slash = path.rfind('/');
    // Keeps the trailing slash so a name can be appended directly; empty for a bare name.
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

// The name an aside name starts with: whole where the id and the suffix still fit.
std::string_view aside_base(std::string_view name) {
    // With the 28 bytes of '.', id and suffix, a 227-byte name fits 255 whole, while a 228-byte
    // name is cut to 64.
    return name.size() + 1 + kIdSize + kAsideSuffix.size() <= kNameMax ? name : cut_name(name);
}

bool is_id(std::string_view s) {
    if (s.size() != kIdSize) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

std::string new_copy_id() {
    if (sodium_init() < 0) std::abort();
    // Eight random bytes, at two hex digits each, make the 16 characters of kIdSize.
    std::array<unsigned char, kIdSize / 2> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(kIdSize);
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0f]);
    }
    return out;
}

std::string temp_name_beside(std::string_view path, std::string_view id) {
    std::string out(folder_of(path));
    out += '.';
    // The temp name always uses the cut name: "d/a.txt" gives "d/.a.txt.<id>.part".
    out += cut_name(name_of(path));
    out += '.';
    out += id;
    out += kPartSuffix;
    return out;
}

std::string aside_name_beside(std::string_view path, std::string_view id) {
    std::string out(folder_of(path));
    out += aside_base(name_of(path));
    out += '.';
    out += id;
    out += kAsideSuffix;
    return out;
}

bool is_temp_name_for(std::string_view file_name, std::string_view target_name) {
    const std::string_view cut = cut_name(target_name);
    const std::size_t size = 1 + cut.size() + 1 + kIdSize + kPartSuffix.size();
    // The size test comes first, so the reads at 1 + cut.size() stay inside file_name.
    return file_name.size() == size && file_name[0] == '.' && file_name.substr(1).starts_with(cut) &&
           file_name[1 + cut.size()] == '.' && file_name.ends_with(kPartSuffix) &&
           is_id(file_name.substr(2 + cut.size(), kIdSize));
}

bool is_aside_name_for(std::string_view file_name, std::string_view target_name) {
    const std::string_view base = aside_base(target_name);
    const std::size_t size = base.size() + 1 + kIdSize + kAsideSuffix.size();
    return file_name.size() == size && file_name.starts_with(base) && file_name[base.size()] == '.' &&
           file_name.ends_with(kAsideSuffix) && is_id(file_name.substr(base.size() + 1, kIdSize));
}

}  // namespace ostrel::ssh
