// Keeps a session's output from stalling the page. The terminal carries out some sequences
// once per count (insert/delete lines, scroll, tab forward/back) or builds a buffer of the
// count's size (repeat the last character), so a few bytes such as ESC [ 2147483647 L freeze
// every panel for minutes; and it keeps every combining mark it is given on one cell, so a
// letter with 100,000 marks freezes it too. The guard runs over the output bytes before the
// terminal sees them: counts go down to what the screen can show (lines and scrolls to its
// rows, tabs to its columns, repeats to its cells), which changes nothing on screen, and a
// cell keeps at most MAX_MARKS marks.
//
// It follows the terminal's own parser (the transition table of xterm.js's
// EscapeSequenceParser and the UTF-8 decoding in front of it) so that it sees a sequence
// exactly where the terminal does, also when a sequence or a character is split between two
// chunks: its state lives from chunk to chunk. A clamped sequence keeps its bytes up to the
// final one, which is replaced by ESC [ count final: the ESC drops the parameters gathered so
// far without running anything (as a new escape always does), and the terminal then carries
// out the short sequence. So nothing has to be held back except the first bytes of a
// character that a chunk ends inside of.

/** The most combining marks (zero-width characters) one cell keeps; the rest are dropped. */
export const MAX_MARKS = 32;

export interface ScreenSize {
  cols: number;
  rows: number;
}

const enum S {
  Ground,
  Escape,
  EscapeIntermediate,
  CsiEntry,
  CsiParam,
  CsiIntermediate,
  CsiIgnore,
  OscString,
  DcsEntry,
  DcsParam,
  DcsIntermediate,
  DcsIgnore,
  DcsPassthrough,
  SosPmApcString,
}

/** The terminal's largest parameter value: digits past it leave the value there. */
const MAX_PARAM = 0x7fffffff;

/** What a byte does besides moving the state. */
const enum A {
  None,
  Digit,
  /** ";" or ":": the first parameter is over. */
  Separator,
  /** A prefix or an intermediate: a sequence with no count to cap. */
  NotPlain,
  /** A CSI starts. */
  Clear,
  Dispatch,
}

/** The transitions of ASCII bytes, `next | action << 4` at `state << 7 | byte`. */
const TABLE = (() => {
  const t = new Uint8Array(16 << 7);
  const set = (state: S, from: number, to: number, next: S, action = A.None) => {
    for (let b = from; b <= to; b++) t[(state << 7) | b] = next | (action << 4);
  };
  for (let state = S.Ground; state <= S.SosPmApcString; state++) {
    set(state, 0x00, 0x7f, state);
    set(state, 0x18, 0x18, S.Ground);
    set(state, 0x1a, 0x1a, S.Ground);
  }
  set(S.Escape, 0x20, 0x2f, S.EscapeIntermediate);
  set(S.Escape, 0x30, 0x7e, S.Ground);
  set(S.Escape, 0x50, 0x50, S.DcsEntry);
  set(S.Escape, 0x58, 0x58, S.SosPmApcString);
  set(S.Escape, 0x5b, 0x5b, S.CsiEntry, A.Clear);
  set(S.Escape, 0x5d, 0x5d, S.OscString);
  set(S.Escape, 0x5e, 0x5f, S.SosPmApcString);
  set(S.EscapeIntermediate, 0x30, 0x7e, S.Ground);
  for (const state of [S.CsiEntry, S.CsiParam]) {
    set(state, 0x20, 0x2f, S.CsiIntermediate, A.NotPlain);
    set(state, 0x30, 0x39, S.CsiParam, A.Digit);
    set(state, 0x3a, 0x3b, S.CsiParam, A.Separator);
    set(state, 0x40, 0x7e, S.Ground, A.Dispatch);
  }
  set(S.CsiEntry, 0x3c, 0x3f, S.CsiParam, A.NotPlain);
  set(S.CsiParam, 0x3c, 0x3f, S.CsiIgnore);
  set(S.CsiIntermediate, 0x30, 0x3f, S.CsiIgnore);
  set(S.CsiIntermediate, 0x40, 0x7e, S.Ground, A.Dispatch);
  set(S.CsiIgnore, 0x40, 0x7e, S.Ground);
  set(S.OscString, 0x07, 0x07, S.Ground);
  set(S.DcsEntry, 0x20, 0x2f, S.DcsIntermediate);
  set(S.DcsEntry, 0x30, 0x3f, S.DcsParam);
  set(S.DcsEntry, 0x40, 0x7e, S.DcsPassthrough);
  set(S.DcsParam, 0x20, 0x2f, S.DcsIntermediate);
  set(S.DcsParam, 0x3c, 0x3f, S.DcsIgnore);
  set(S.DcsParam, 0x40, 0x7e, S.DcsPassthrough);
  set(S.DcsIntermediate, 0x30, 0x3f, S.DcsIgnore);
  set(S.DcsIntermediate, 0x40, 0x7e, S.DcsPassthrough);
  for (let state = S.Ground; state <= S.SosPmApcString; state++) set(state, 0x1b, 0x1b, S.Escape);
  return t;
})();

/** States that a character from 0xA0 on ends (the terminal's parser error), and those it stays in. */
const ENDED_BY_TEXT = new Set([
  S.Escape,
  S.EscapeIntermediate,
  S.CsiEntry,
  S.CsiParam,
  S.CsiIntermediate,
  S.DcsEntry,
  S.DcsParam,
  S.DcsIntermediate,
  S.SosPmApcString,
]);

/** Finals (with no prefix and no intermediate) whose first parameter is a count to bound. */
const enum Cap {
  None,
  Rows,
  Cols,
  Cells,
}
const CAPS = (() => {
  const c = new Uint8Array(128);
  for (const f of "LMST") c[f.charCodeAt(0)] = Cap.Rows; // insert/delete lines, scroll up/down
  for (const f of "IZ") c[f.charCodeAt(0)] = Cap.Cols; // tab forward/back
  c["b".charCodeAt(0)] = Cap.Cells; // repeat the last character
  return c;
})();

let bmpZeroWidth: Uint8Array | null = null;
const ZERO_WIDTH = /^[\p{Mn}\p{Me}\p{Cf}\u1160-\u11ff\u06de\u1734\u302e\u302f]$/u;

/**
 * Whether the terminal puts `cp` on the cell before it rather than a cell of its own: a
 * superset of its table (nonspacing and enclosing marks, format characters, Hangul medial
 * vowels and final consonants, and four more it counts so), less the soft hyphen it shows.
 */
export function isZeroWidth(cp: number): boolean {
  if (cp < 0x300) return false;
  if (cp < 0x10000) {
    if (!bmpZeroWidth) {
      bmpZeroWidth = new Uint8Array(0x10000);
      for (let c = 0x300; c < 0x10000; c++) {
        if (c < 0xd800 || c > 0xdfff) bmpZeroWidth[c] = ZERO_WIDTH.test(String.fromCharCode(c)) ? 1 : 0;
      }
    }
    return bmpZeroWidth[cp] === 1;
  }
  return ZERO_WIDTH.test(String.fromCodePoint(cp));
}

/** The state of one session's output guard; `filter` each chunk through it, in order. */
export class OutputGuard {
  private state = S.Ground;
  /** No prefix and no intermediate so far in the current CSI. */
  private plain = true;
  /** Still inside the first parameter of the current CSI. */
  private firstParam = true;
  private first = 0;
  /** Zero-width characters printed since the last character with a cell of its own. */
  private marks = 0;
  /** The first bytes of a character the last chunk ended inside of. */
  private partial: Uint8Array | null = null;

  constructor(private readonly size: () => ScreenSize) {}

  /** The bytes to hand to the terminal for `chunk`: `chunk` itself when nothing changes. */
  filter(chunk: Uint8Array): Uint8Array {
    let data = chunk;
    if (this.partial) {
      data = new Uint8Array(this.partial.length + chunk.length);
      data.set(this.partial);
      data.set(chunk, this.partial.length);
      this.partial = null;
    }
    const n = data.length;
    let state: S = this.state;
    let plain = this.plain;
    let firstParam = this.firstParam;
    let first = this.first;
    let marks = this.marks;
    // Output pieces, only once something changes: `from` is the first byte not yet copied.
    let out: Uint8Array[] | null = null;
    let from = 0;
    let i = 0;
    while (i < n) {
      if (state === S.Ground) {
        // Text and controls, the common case: nothing to do up to an escape or a non-ASCII byte.
        const end = groundRun(data, i, n);
        if (marks > 0 && hasPrintable(data, i, end)) marks = 0;
        i = end;
        if (i === n) break;
      }
      const b = data[i];
      let action: A;
      let cp = b;
      const start = i;
      if (b < 0x80) {
        const t = TABLE[(state << 7) | b];
        i++;
        state = t & 15;
        action = t >> 4;
        if (action === A.None) continue;
      } else {
        // One character as the terminal decodes it: a bad continuation byte ends the
        // character before it, and starts over; overlong forms, surrogates, the byte order
        // mark and stray bytes are dropped.
        const len = b >= 0xf0 && b < 0xf8 ? 4 : b >= 0xe0 && b < 0xf0 ? 3 : b >= 0xc0 && b < 0xe0 ? 2 : 0;
        if (len === 0) {
          i++;
          continue;
        }
        if (start + len > n) {
          let k = start + 1;
          while (k < n && (data[k] & 0xc0) === 0x80) k++;
          if (k === n) {
            // The chunk ends inside the character: keep its bytes for the next chunk.
            this.partial = data.slice(start);
            out ??= [];
            out.push(data.subarray(from, start));
            from = n;
            break;
          }
        }
        let k = 1;
        cp = b & (len === 2 ? 0x1f : len === 3 ? 0x0f : 0x07);
        while (k < len && (data[start + k] & 0xc0) === 0x80) cp = (cp << 6) | (data[start + k++] & 0x3f);
        i = start + k;
        if (k < len) continue;
        if (
          (len === 2 && cp < 0x80) ||
          (len === 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff) || cp === 0xfeff)) ||
          (len === 4 && (cp < 0x10000 || cp > 0x10ffff))
        )
          continue;
        action = A.None;
        if (cp < 0xa0) {
          // The C1 controls act anywhere.
          if (cp === 0x9b) {
            state = S.CsiEntry;
            action = A.Clear;
          } else if (cp === 0x9d) state = S.OscString;
          else if (cp === 0x90) state = S.DcsEntry;
          else if (cp === 0x98 || cp === 0x9e || cp === 0x9f) state = S.SosPmApcString;
          else state = S.Ground;
        } else if (state === S.Ground) {
          if (isZeroWidth(cp)) {
            if (marks >= MAX_MARKS) {
              out ??= [];
              if (start > from) out.push(data.subarray(from, start));
              from = i;
            } else marks++;
          } else marks = 0;
        } else if (ENDED_BY_TEXT.has(state)) state = S.Ground;
      }
      switch (action) {
        case A.Digit:
          if (firstParam) first = Math.min(first * 10 + (b - 0x30), MAX_PARAM);
          break;
        case A.Separator:
          firstParam = false;
          break;
        case A.NotPlain:
          plain = false;
          break;
        case A.Clear:
          plain = true;
          firstParam = true;
          first = 0;
          break;
        case A.Dispatch: {
          const cap = plain && first > 1 ? CAPS[b] : Cap.None;
          if (cap === Cap.None) break;
          const size = this.size();
          const limit = Math.max(1, Math.floor(cap === Cap.Rows ? size.rows : cap === Cap.Cols ? size.cols : size.rows * size.cols));
          if (first <= limit) break;
          // The bytes so far stay; the final becomes ESC [ limit final.
          out ??= [];
          out.push(data.subarray(from, start), asciiBytes(`\x1b[${limit}${String.fromCharCode(b)}`));
          from = i;
          break;
        }
      }
    }
    this.state = state;
    this.plain = plain;
    this.firstParam = firstParam;
    this.first = first;
    this.marks = marks;
    if (!out) return data;
    if (from < n) out.push(data.subarray(from));
    let total = 0;
    for (const p of out) total += p.length;
    const result = new Uint8Array(total);
    let at = 0;
    for (const p of out) {
      result.set(p, at);
      at += p.length;
    }
    return result;
  }
}

/** Where the bytes from `i` that leave the ground state as it is (all but ESC and non-ASCII) end. */
function groundRun(data: Uint8Array, i: number, n: number): number {
  while (i < n) {
    const c = data[i];
    if (c >= 0x80 || c === 0x1b) break;
    i++;
  }
  return i;
}

function hasPrintable(data: Uint8Array, from: number, to: number): boolean {
  for (let k = from; k < to; k++) if (data[k] >= 0x20 && data[k] < 0x7f) return true;
  return false;
}

function asciiBytes(text: string): Uint8Array {
  const bytes = new Uint8Array(text.length);
  for (let k = 0; k < text.length; k++) bytes[k] = text.charCodeAt(k);
  return bytes;
}
