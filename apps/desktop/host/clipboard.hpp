#pragma once
// The system clipboard's text on Linux (GtkClipboard), and the primary selection's: the text
// selected last in any window, which a middle click pastes. Window thread only.

#include <functional>
#include <string>

namespace ostrel::host {

// Calls `done` on the window thread with the clipboard's text ("" when it holds no text).
void read_clipboard_text(std::function<void(std::string)> done);
// Calls `done` on the window thread with the primary selection's text ("" when there is none).
void read_primary_text(std::function<void(std::string)> done);
void write_clipboard_text(const std::string& text);

}  // namespace ostrel::host
