#pragma once
// The system opener on Linux: open an address or a path with the default application, open a
// path with a named program, show items in the file manager. Programs are started with argument
// vectors, never through a shell. Each operation returns the error text, or nothing on success.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::host {

// True for the addresses the opener may open: http://, https://, mailto: and tel: (scheme
// compared without regard to case).
bool is_openable_url(std::string_view url);

std::optional<std::string> open_url(const std::string& url);
// `with`: a program name or path, started as [with, path]; otherwise the default application.
std::optional<std::string> open_path(const std::string& path, const std::optional<std::string>& with);
// The file manager's ShowItems over D-Bus; when that is unavailable, the parent folder of each
// item is opened with the default application.
std::optional<std::string> reveal_items(const std::vector<std::string>& paths);

}  // namespace ostrel::host
