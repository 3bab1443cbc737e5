// Pasting into a terminal. With bracketed paste on, the terminal wraps the pasted text in
// ESC [200~ and ESC [201~ so that the shell takes it as text and runs nothing; a text that
// carries the closing marker itself (copied from a web page or a chat) would end the bracket
// early, and whatever follows it would run as typed. So both markers leave the text first,
// until none is left (taking one out can join the pieces of another), on every paste path:
// the right-click paste and the browser's own paste event (the keyboard's paste).
import type { Terminal } from "@xterm/xterm";

const MARKER = /\x1b\[20[01]~/g;

/** `text` without any bracketed-paste marker. */
export function stripPasteMarkers(text: string): string {
  let out = text;
  while (MARKER.test(out)) {
    MARKER.lastIndex = 0;
    out = out.replace(MARKER, "");
  }
  MARKER.lastIndex = 0;
  return out;
}

/** Pastes `text` into `term` (which wraps it when the far end asked for bracketed paste). */
export function pasteInto(term: Terminal, text: string): void {
  const clean = stripPasteMarkers(text);
  if (clean) term.paste(clean);
}

/**
 * Takes the browser's paste events below `host` before the terminal does, so that they paste
 * through `pasteInto` too. Returns the release operation.
 */
export function guardPasteEvents(host: HTMLElement, term: Terminal): () => void {
  const onPaste = (e: ClipboardEvent) => {
    e.preventDefault();
    e.stopPropagation();
    pasteInto(term, e.clipboardData?.getData("text/plain") ?? "");
  };
  host.addEventListener("paste", onPaste, true);
  return () => host.removeEventListener("paste", onPaste, true);
}
