#pragma once
// The system clipboard's text on Linux (GtkClipboard). Window thread only.

#include <functional>
#include <string>

namespace ostrel::host {

// Calls `done` on the window thread with the clipboard's text ("" when it holds no text).
void read_clipboard_text(std::function<void(std::string)> done);
void write_clipboard_text(const std::string& text);

}  // namespace ostrel::host
