#pragma once
// Where a download the page starts (an export, a saved file) is written: the user's download
// folder, under the name the page suggests, reduced to one plain file name and never replacing
// a file that is already there. And how the page learns that it ended.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::host {

// The last component of the suggested name; "download" when that is empty, "." or "..".
std::string download_file_name(std::string_view suggested);

// dir/name, or "stem (1).ext", "stem (2).ext", ... for the first name not yet taken.
std::filesystem::path unique_download_path(const std::filesystem::path& dir, std::string_view name);

// Why a download to `file` failed, as far as its folder shows it: the folder cannot be written to,
// or its file system has no room left; otherwise the engine's own text (which, for a write that
// failed, only says that the load was cancelled).
std::string download_failure_text(const std::filesystem::path& file, std::string_view engine_text);

// The event the page gets once for each of its downloads, when the engine is done with it.
inline constexpr std::string_view kDownloadEndedEvent = "download-ended";

// Its payload: {"url": the address the page downloaded, "path": the file it went to (empty when
// none was chosen), "ok": true} or, for a download that failed, "ok": false and "error": the
// engine's text.
std::string download_ended_payload(std::string_view url, std::string_view path, const std::optional<std::string>& error);

}  // namespace ostrel::host
