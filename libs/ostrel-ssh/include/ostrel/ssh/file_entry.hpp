#pragma once
// One entry of a folder listing, the listing order shared by the remote and local browsers, and
// the listing's compact JSON text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct FileEntry {
    std::string name;  // the bytes as the server or the file system gave them, valid UTF-8 or not
    bool is_dir = false;
    std::uint64_t size = 0;
    // The type bits of the entry's mode (S_IFMT: 0100000 a file, 0040000 a folder, 0120000 a
    // link, ...), the entry's last name not followed; 0 when not known. Not in the JSON form.
    std::uint32_t file_type = 0;

    bool operator==(const FileEntry&) const = default;
};

// The entry's sort key: the name in full Unicode default lower case, as UTF-8 bytes.
std::string listing_key(std::string_view name);

// Folders first, then by the lower-cased name compared as unsigned bytes.
bool file_entry_less(const FileEntry& a, const FileEntry& b);

// Stable sort by file_entry_less; equal entries keep their delivered order.
void sort_listing(std::vector<FileEntry>& entries);

// The JSON array of the entries, compact, keys name, isDir, size. A name that is not valid UTF-8
// is written converted (valid_utf8) and its entry gains a fourth key, "invalidUtf8": true.
std::string file_list_body(const std::vector<FileEntry>& entries);

// Text that is valid UTF-8: every ill-formed sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);

}  // namespace ostrel
