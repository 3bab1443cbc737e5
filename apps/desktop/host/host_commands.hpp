#pragma once
// What the page may call of the host itself, beside the program's commands: the opener's three
// operations and the clipboard's read and write of text. A call name with a ':' names a host
// command; any other name goes to the program's dispatcher.

#include <optional>
#include <string_view>

namespace ostrel::host {

enum class HostCommand { OpenUrl, OpenPath, RevealItems, ReadText, WriteText };

inline constexpr std::string_view kOpenUrl = "opener:open_url";          // {url}
inline constexpr std::string_view kOpenPath = "opener:open_path";        // {path, with?}
inline constexpr std::string_view kRevealItems = "opener:reveal_items";  // {paths: [..]}
inline constexpr std::string_view kReadText = "clipboard:read_text";     // {} -> text
inline constexpr std::string_view kWriteText = "clipboard:write_text";   // {text, label?}

inline bool is_host_command_name(std::string_view name) { return name.find(':') != std::string_view::npos; }

// The permitted host command of that name; nothing for any other host command name.
std::optional<HostCommand> permitted_host_command(std::string_view name);

}  // namespace ostrel::host
