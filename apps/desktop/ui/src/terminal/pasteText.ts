// Pasting into a terminal. With bracketed paste on, the terminal wraps the pasted text in
// ESC [200~ and ESC [201~ so that the shell takes it as text and runs nothing; a text that
// carries the closing marker itself (copied from a web page or a chat) would end the bracket
// early, and whatever follows it would run as typed. So both markers leave the text first,
// until none is left (taking one out can join the pieces of another), on every paste path:
// the right-click paste and the browser's own paste event (the keyboard's paste: Shift+Insert,
// Ctrl+Shift+V).
//
// Inside the brackets the shell takes text, but the terminal device on the far side still acts
// on control characters before any program reads them: a pasted Ctrl+C (U+0003) interrupts the
// line, Ctrl+Z suspends, Ctrl+\ quits, and the rest of the paste then runs as typed. So with
// bracketed paste on, every C0 control but tab, CR and LF leaves the text, and so do DEL and the
// C1 controls (which a program reading 8-bit controls takes as ESC sequences, the closing
// marker among them). Without bracketed paste the far end asked for keystrokes and a line
// break in the paste already runs it: the text goes as typed.
import type { Terminal } from "@xterm/xterm";

const MARKER = /\x1b\[20[01]~/g;
/** Controls a bracketed paste drops: C0 but tab, LF and CR; DEL; C1. */
const CONTROLS = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/g;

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

/** What a paste of `text` hands the terminal, with bracketed paste on or off. */
export function pasteText(text: string, bracketed: boolean): string {
  const clean = stripPasteMarkers(text);
  return bracketed ? clean.replace(CONTROLS, "") : clean;
}

/** Pastes `text` into `term` (which wraps it when the far end asked for bracketed paste). */
export function pasteInto(term: Terminal, text: string): void {
  const clean = pasteText(text, term.modes.bracketedPasteMode);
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
