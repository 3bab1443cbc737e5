// The options every terminal of the page is made with.
import type { ITerminalOptions } from "@xterm/xterm";

export const TERMINAL_OPTIONS: ITerminalOptions = {
  fontFamily: "'Cascadia Mono', Consolas, 'DejaVu Sans Mono', monospace",
  fontSize: 14,
  scrollback: 10000,
  cursorBlink: true,
  cursorStyle: "block",
};
