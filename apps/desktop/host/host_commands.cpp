#include "host/host_commands.hpp"

namespace ostrel::host {

std::optional<HostCommand> permitted_host_command(std::string_view name) {
    if (name == kOpenUrl) return HostCommand::OpenUrl;
    if (name == kOpenPath) return HostCommand::OpenPath;
    if (name == kRevealItems) return HostCommand::RevealItems;
    if (name == kReadText) return HostCommand::ReadText;
    if (name == kWriteText) return HostCommand::WriteText;
    return std::nullopt;
}

}  // namespace ostrel::host
