#pragma once
// The names a replacing copy uses beside its target, all in the target's own folder (so each
// rename stays on one file system), each carrying the copy's own random id (new_copy_id), which
// only that copy knows and its record (copy_record.hpp) remembers:
// - the temporary file it writes before it renames the whole file over its target: hidden,
//   "{folder/}.{name}.{id}.part", the name cut to at most 64 bytes at a character boundary so the
//   whole stays within a file name's 255 bytes;
// - the name the old file steps aside to while a server without an atomic replace takes the new
//   file in its place: visible, "{folder/}{name}.{id}.ostrel-old", so that a copy cut off there
//   can name it; a name too long for the suffix is cut to 64 bytes as above.
// Two copies never share a name, and no file the program did not make is ever taken for one of
// its own: the program acts only on the names its records hold, never on a name's shape.

#include <string>
#include <string_view>

namespace ostrel::ssh {

// A fresh id for one copy: 16 lower-case hex digits from the system's random source.
std::string new_copy_id();

std::string temp_name_beside(std::string_view path, std::string_view id);
std::string aside_name_beside(std::string_view path, std::string_view id);

// True when `file_name` (a name in the target's folder) has the shape of a temporary file, or of
// an aside name, of some copy to the target named `target_name`. For tests that look for a copy's
// files; a look-alike the user made has the same shape.
bool is_temp_name_for(std::string_view file_name, std::string_view target_name);
bool is_aside_name_for(std::string_view file_name, std::string_view target_name);

}  // namespace ostrel::ssh
