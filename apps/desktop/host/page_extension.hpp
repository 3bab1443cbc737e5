#pragma once
// What the window and the page's process agree on: the program's extension of the page's
// process, loaded from a folder beside the program, delivers each event batch to the page
// interface's deliver function, the batch's session output as bytes (no text on the way).

namespace ostrel::host {

// The folder beside the program that holds the extension (and nothing else: the engine loads
// every module in it).
inline constexpr const char* kPageExtensionDir = "page-extension";
inline constexpr const char* kPageExtensionFile = "libostrel-page.so";

// The message the window sends to the page's process for a batch; its parameters are `(say)`:
// the batch's JSON text and its output bytes.
inline constexpr const char* kDeliverMessage = "ostrel.deliver";

}  // namespace ostrel::host
