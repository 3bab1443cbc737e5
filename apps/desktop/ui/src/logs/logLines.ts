// A log's text cut into the rows the log view draws: one row per line, and a line longer than a
// row holds cut into several, so that no row lays out more than a bounded amount of text.

/** Longest row, in UTF-16 code units. */
export const ROW_CHARS = 2048;

/** Each row's text; a row that ends its line keeps the line's "\n" (the last line has none). */
export function logRows(text: string, rowChars: number = ROW_CHARS): string[] {
  const rows: string[] = [];
  let at = 0;
  while (at < text.length) {
    const newline = text.indexOf("\n", at);
    const lineEnd = newline < 0 ? text.length : newline + 1;
    while (lineEnd - at > rowChars) {
      let cut = at + rowChars;
      // Never between the two halves of a surrogate pair.
      const c = text.charCodeAt(cut - 1);
      if (c >= 0xd800 && c <= 0xdbff) cut -= 1;
      rows.push(text.slice(at, cut));
      at = cut;
    }
    rows.push(text.slice(at, lineEnd));
    at = lineEnd;
  }
  return rows;
}
