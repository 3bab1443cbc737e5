#pragma once
// The program's own origin, ostrel://app: the only origin the bridge answers and the only place
// the window may navigate to.

#include <string_view>

namespace ostrel::host {

// True when the address is on ostrel://app (any path, query or fragment).
bool is_own_origin(std::string_view uri);

// Navigations the window allows: its own origin, and the empty documents about:blank and
// about:srcdoc (which load nothing). Everything else, file:// included, is refused.
bool navigation_allowed(std::string_view uri);

// A blob address the page made itself (blob:ostrel://app/...): never a page to show, only a
// download the page starts (an export).
bool is_own_blob(std::string_view uri);

}  // namespace ostrel::host
