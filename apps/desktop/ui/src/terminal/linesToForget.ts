// How much plain text makes the terminal forget everything it showed and kept before it (see
// `Writable.linesToForget`). xterm.js does not publish its scroll margins; they are read from its
// active buffer, and where that cannot be done nothing is forgotten.
import type { Terminal } from "@xterm/xterm";

interface Margins {
  scrollTop: number;
  scrollBottom: number;
}

function margins(term: Terminal): Margins | null {
  const buffer = (term as unknown as { _core?: { buffer?: Partial<Margins> } })._core?.buffer;
  if (typeof buffer?.scrollTop !== "number" || typeof buffer.scrollBottom !== "number") return null;
  return { scrollTop: buffer.scrollTop, scrollBottom: buffer.scrollBottom };
}

/**
 * The line feeds after a carriage return that push every line the terminal has out of its
 * scrollback and screen: the first rows' worth may only bring the cursor down to the last row,
 * then every row of the scrollback and the screen is a new one. Null while a scroll region other
 * than the whole screen is set (lines outside it stay, and text on them would overlay).
 */
export function linesToForget(term: Terminal): number | null {
  const m = margins(term);
  if (m === null || m.scrollTop !== 0 || m.scrollBottom !== term.rows - 1) return null;
  return (term.options.scrollback ?? 0) + 2 * term.rows;
}
