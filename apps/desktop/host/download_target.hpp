#pragma once
// Where a download the page starts (an export, a saved file) is written: the user's download
// folder, under the name the page suggests, reduced to one plain file name and never replacing
// a file that is already there.

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::host {

// The last component of the suggested name; "download" when that is empty, "." or "..".
std::string download_file_name(std::string_view suggested);

// dir/name, or "stem (1).ext", "stem (2).ext", ... for the first name not yet taken.
std::filesystem::path unique_download_path(const std::filesystem::path& dir, std::string_view name);

}  // namespace ostrel::host
