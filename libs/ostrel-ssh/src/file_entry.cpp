/*
 * Builds the order and the JSON of a file listing. Folders come first, then names by a lower-cased
 * key of their shown form, taken through an ICU root-locale case map. Names that are not valid
 * UTF-8 are shown with U+FFFD in place of each bad sequence, and the JSON marks such names so that
 * a shown name can be told from a real one.
 */
#include "ostrel/ssh/file_entry.hpp"

#include <nlohmann/json.hpp>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>

namespace ostrel {

namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// The root locale: the default mapping with Final_Sigma, no language-specific rules.
UCaseMap* root_case_map() {
    static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
        UErrorCode err = U_ZERO_ERROR;
        // The function-local static is made once, even when threads race to the first call; a
        // failed open leaves it null, and listing_key then uses the name as it is.
        return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &err));
    }();
    return map.get();
}

}  // namespace

std::string listing_key(std::string_view raw) {
    // A name that is not UTF-8 sorts as it is shown.
    const std::string shown = valid_utf8(raw);
    const std::string_view name = shown;
    UCaseMap* map = root_case_map();
    // The guard keeps the int32_t sizes passed to ICU from overflowing, even after the buffer
    // grows.
    if (map == nullptr || name.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::string(name);
    std::string out(name.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), name.data(),
                                         static_cast<int32_t>(name.size()), &err);
        // Lower-casing can lengthen a name, as "İ" (2 bytes) becomes "i̇" (3 bytes); ICU then
        // gives the length it needs, and the second attempt uses a buffer of that size.
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(err)) return std::string(name);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(name);
}

bool file_entry_less(const FileEntry& a, const FileEntry& b) {
    // Folders sort before files whatever their names.
    if (a.is_dir != b.is_dir) return a.is_dir;
    // std::string compares through char_traits<char>, which orders as unsigned char.
    return listing_key(a.name) < listing_key(b.name);
}

void sort_listing(std::vector<FileEntry>& entries) {
    struct Keyed {
        std::string key;
        FileEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    // Each key is computed once here, unlike file_entry_less, which computes both keys on each
    // comparison.
    for (auto& e : entries) keyed.push_back({listing_key(e.name), std::move(e)});
    // The stable sort keeps names with equal keys, such as "A" and "a", in the order they came.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
        return a.key < b.key;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].entry);
}

std::string file_list_body(const std::vector<FileEntry>& entries) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& e : entries) {
        nlohmann::ordered_json o;
        std::string shown = valid_utf8(e.name);
        bool invalid = shown != e.name;
        o["name"] = std::move(shown);
        o["isDir"] = e.is_dir;
        o["size"] = e.size;
        // The shown name may equal another entry's real one: the mark keeps the two apart.
        if (invalid) o["invalidUtf8"] = true;
        arr.push_back(std::move(o));
    }
    // Compact output that keeps non-ASCII as UTF-8; any invalid bytes are replaced rather than
    // thrown on.
    return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string valid_utf8(std::string_view bytes) {
    // Pure ASCII is already valid UTF-8, and it is returned without going through ICU.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(bytes);
    UErrorCode err = U_ZERO_ERROR;
    int32_t len16 = 0;
    // This first call only measures: with no buffer it reports the UTF-16 length and an overflow
    // error, so the error is reset before the real call.
    u_strFromUTF8WithSub(nullptr, 0, &len16, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr,
                         &err);
    std::u16string wide(static_cast<std::size_t>(len16), u'\0');
    err = U_ZERO_ERROR;
    // Each ill-formed sequence becomes U+FFFD, so "a\xFFb" comes back as "a", EF BF BD, "b".
    u_strFromUTF8WithSub(wide.data(), len16, nullptr, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD,
                         nullptr, &err);
    if (U_FAILURE(err)) return std::string(bytes);
    int32_t len8 = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &len8, wide.data(), len16, &err);
    std::string out(static_cast<std::size_t>(len8), '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), len8, nullptr, wide.data(), len16, &err);
    if (U_FAILURE(err)) return std::string(bytes);
    return out;
}

}  // namespace ostrel
