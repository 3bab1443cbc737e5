// Pasting into a terminal. With bracketed paste on, the terminal wraps the pasted text in
// ESC [200~ and ESC [201~ so that the shell takes it as text and runs nothing; a text that
// carries the closing marker itself (copied from a web page or a chat) would end the bracket
// early, and whatever follows it would run as typed. So both markers leave the text first,
// until none is left (taking one out can join the pieces of another), on every paste path:
// the right-click paste, the browser's own paste event (the keyboard's paste: Shift+Insert,
// Ctrl+Shift+V) and the middle click's paste of the primary selection.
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

/** The middle button, as mouse events number it. */
const MIDDLE = 1;

/**
 * Takes the browser's paste events below `host` before the terminal does, so that they paste
 * through `pasteInto` too; and makes a middle click paste the primary selection (the text
 * selected last in any window, read by `readPrimary`), as every terminal on Linux does. The
 * engine's own middle-click paste would hand the page the clipboard's text instead: it is
 * stopped. A far end that asked for mouse reports gets the middle click itself, as in other
 * terminals, unless Shift is held. Returns the release operation.
 */
export function guardPasteEvents(host: HTMLElement, term: Terminal, readPrimary: () => Promise<string>): () => void {
  let released = false;
  // From a middle press until its release's task is over: a paste event now is the engine's own
  // middle-click paste, with the clipboard's text.
  let middlePress = false;
  const onPaste = (e: ClipboardEvent) => {
    e.preventDefault();
    e.stopPropagation();
    if (middlePress) return;
    pasteInto(term, e.clipboardData?.getData("text/plain") ?? "");
  };
  const onMouseDown = (e: MouseEvent) => {
    if (e.button === MIDDLE) middlePress = true;
  };
  const onMouseUp = (e: MouseEvent) => {
    if (e.button !== MIDDLE) return;
    // The engine pastes on the release unless it is cancelled.
    e.preventDefault();
    setTimeout(() => (middlePress = false), 0);
  };
  const onAuxClick = (e: MouseEvent) => {
    if (e.button !== MIDDLE) return;
    e.preventDefault();
    if (term.modes.mouseTrackingMode !== "none" && !e.shiftKey) return;
    readPrimary()
      .then((text) => {
        if (!released) pasteInto(term, text);
      })
      .catch(() => {});
  };
  const listeners = [
    ["paste", onPaste],
    ["mousedown", onMouseDown],
    ["mouseup", onMouseUp],
    ["auxclick", onAuxClick],
  ] as const;
  for (const [type, listener] of listeners) host.addEventListener(type, listener as EventListener, true);
  return () => {
    released = true;
    for (const [type, listener] of listeners) host.removeEventListener(type, listener as EventListener, true);
  };
}
