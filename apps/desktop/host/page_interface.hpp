#pragma once
// The page interface script (page_interface.js), injected at document start.

namespace ostrel::host {

const char* page_interface_script();

}  // namespace ostrel::host
