// Under browser automation only (navigator.webdriver), end-to-end tests read what each terminal
// shows through `window.ostrelAutomation`; the WebGL renderer leaves no text in the DOM.
import type { Terminal } from "@xterm/xterm";

const terminals = new Map<string, Terminal>();

function terminalText(sessionId: string): string | null {
  const term = terminals.get(sessionId);
  if (!term) return null;
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
  return lines.join("\n").replace(/\n+$/, "");
}

function terminalSize(sessionId: string): { cols: number; rows: number } | null {
  const term = terminals.get(sessionId);
  return term ? { cols: term.cols, rows: term.rows } : null;
}

export function registerProbe(sessionId: string, term: Terminal): () => void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return () => {};
  terminals.set(sessionId, term);
  const w = window as unknown as { ostrelAutomation?: object };
  w.ostrelAutomation ??= Object.freeze({ terminalText, terminalSize });
  return () => {
    if (terminals.get(sessionId) === term) terminals.delete(sessionId);
  };
}
