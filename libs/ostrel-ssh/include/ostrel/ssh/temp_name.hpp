#pragma once
// The names a replacing copy uses beside its target, all in the target's own folder (so each
// rename stays on one file system), known here only:
// - the temporary file it writes before it renames the whole file over its target: hidden and
//   random, "{folder/}.{name}.{16 hex digits}.part", the name cut to at most 64 bytes at a
//   character boundary so the whole stays within a file name's 255 bytes;
// - the name the old file steps aside to while a server without an atomic replace takes the new
//   file in its place: visible and fixed, "{folder/}{name}.ostrel-old", so that a copy cut off
//   there names it and the next copy to the target finds it and puts it back. A name too long
//   for the suffix is cut to 64 bytes and followed by 16 hex digits of its hash.

#include <string>
#include <string_view>

namespace ostrel::ssh {

std::string temp_name_beside(std::string_view path);

// True when `file_name` (a name in the target's folder) is a temporary file of a copy to the
// target named `target_name`.
bool is_temp_name_for(std::string_view file_name, std::string_view target_name);

std::string aside_name_beside(std::string_view path);

}  // namespace ostrel::ssh
