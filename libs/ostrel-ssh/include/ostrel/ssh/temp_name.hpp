#pragma once
// The temporary name a replacing copy writes to before it renames the whole file over its target:
// in the target's own folder (so the rename stays on one file system), hidden, and random:
// "{folder/}.{name}.{16 hex digits}.part", the name cut to at most 64 bytes at a character
// boundary so the whole stays within a file name's 255 bytes.

#include <string>
#include <string_view>

namespace ostrel::ssh {

std::string temp_name_beside(std::string_view path);

}  // namespace ostrel::ssh
