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

type Cap = (size: ScreenSize) => number;
const rowsCap: Cap = (s) => s.rows;
const colsCap: Cap = (s) => s.cols;
const cellsCap: Cap = (s) => s.rows * s.cols;

/** Finals (with no prefix and no intermediate) whose first parameter is a count to bound. */
const CAPS: Record<number, Cap> = {
  0x4c: rowsCap, // L insert lines
  0x4d: rowsCap, // M delete lines
  0x53: rowsCap, // S scroll up
  0x54: rowsCap, // T scroll down
  0x49: colsCap, // I tab forward
  0x5a: colsCap, // Z tab back
  0x62: cellsCap, // b repeat the last character
};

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
    // Output pieces, only once something changes: `from` is the first byte not yet copied.
    let out: Uint8Array[] | null = null;
    let from = 0;
    let i = 0;
    while (i < n) {
      const b = data[i];
      // Plain text, the common case.
      if (b >= 0x20 && b < 0x7f && this.state === S.Ground) {
        i++;
        while (i < n && data[i] >= 0x20 && data[i] < 0x7f) i++;
        this.marks = 0;
        continue;
      }
      let cp = b;
      const start = i;
      if (b < 0x80) {
        i++;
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
            if (!out) out = [];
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
      }
      const replacement = this.step(cp);
      if (replacement === DROP || replacement) {
        if (!out) out = [];
        out.push(data.subarray(from, start));
        if (replacement !== DROP) out.push(replacement);
        from = i;
      }
    }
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

  /** One code point through the terminal's parser states; what to put in its place, if not itself. */
  private step(cp: number): Uint8Array | typeof DROP | null {
    // Anywhere: cancel, the C1 controls and escape.
    if (cp === 0x18 || cp === 0x1a || (cp >= 0x80 && cp < 0x90) || (cp >= 0x91 && cp < 0x98) || cp === 0x99 || cp === 0x9a || cp === 0x9c) {
      this.state = S.Ground;
      return null;
    }
    if (cp === 0x1b) return this.to(S.Escape);
    if (cp === 0x9b) return this.to(S.CsiEntry);
    if (cp === 0x9d) return this.to(S.OscString);
    if (cp === 0x90) return this.to(S.DcsEntry);
    if (cp === 0x98 || cp === 0x9e || cp === 0x9f) return this.to(S.SosPmApcString);
    const nonAscii = cp >= 0xa0;
    switch (this.state) {
      case S.Ground:
        if (cp < 0x20 || cp === 0x7f) return null;
        if (nonAscii && isZeroWidth(cp)) {
          if (this.marks >= MAX_MARKS) return DROP;
          this.marks++;
        } else {
          this.marks = 0;
        }
        return null;
      case S.Escape:
        if (nonAscii) this.state = S.Ground;
        else if (cp === 0x5b) this.to(S.CsiEntry);
        else if (cp === 0x5d) this.state = S.OscString;
        else if (cp === 0x50) this.state = S.DcsEntry;
        else if (cp === 0x58 || cp === 0x5e || cp === 0x5f) this.state = S.SosPmApcString;
        else if (cp >= 0x20 && cp < 0x30) this.state = S.EscapeIntermediate;
        else if (cp >= 0x30 && cp < 0x7f) this.state = S.Ground;
        return null;
      case S.EscapeIntermediate:
        if (nonAscii || (cp >= 0x30 && cp < 0x7f)) this.state = S.Ground;
        return null;
      case S.CsiEntry:
      case S.CsiParam:
        if (nonAscii) this.state = S.Ground;
        else if (cp >= 0x30 && cp <= 0x39) {
          this.state = S.CsiParam;
          if (this.firstParam) this.first = Math.min(this.first * 10 + (cp - 0x30), MAX_PARAM);
        } else if (cp === 0x3a || cp === 0x3b) {
          this.state = S.CsiParam;
          this.firstParam = false;
        } else if (cp >= 0x3c && cp <= 0x3f) {
          // A prefix opens a private sequence; after parameters it spoils the sequence.
          if (this.state === S.CsiEntry) this.plain = false;
          this.state = this.state === S.CsiEntry ? S.CsiParam : S.CsiIgnore;
        } else if (cp >= 0x20 && cp < 0x30) {
          this.plain = false;
          this.state = S.CsiIntermediate;
        } else if (cp >= 0x40 && cp < 0x7f) {
          return this.dispatch(cp);
        }
        return null;
      case S.CsiIntermediate:
        if (nonAscii) this.state = S.Ground;
        else if (cp >= 0x30 && cp < 0x40) this.state = S.CsiIgnore;
        else if (cp >= 0x40 && cp < 0x7f) return this.dispatch(cp);
        return null;
      case S.CsiIgnore:
        if (cp >= 0x40 && cp < 0x7f) this.state = S.Ground;
        return null;
      case S.OscString:
        if (cp === 0x07) this.state = S.Ground;
        return null;
      case S.DcsEntry:
      case S.DcsParam:
      case S.DcsIntermediate:
        if (nonAscii) this.state = S.Ground;
        else if (cp >= 0x40 && cp < 0x7f) this.state = S.DcsPassthrough;
        else if (this.state !== S.DcsIntermediate && cp >= 0x3c && cp <= 0x3f) {
          if (this.state === S.DcsParam) this.state = S.DcsIgnore;
          else this.state = S.DcsParam;
        } else if (this.state !== S.DcsIntermediate && cp >= 0x30 && cp < 0x3c) this.state = S.DcsParam;
        else if (cp >= 0x20 && cp < 0x30) this.state = S.DcsIntermediate;
        else if (this.state === S.DcsIntermediate && cp >= 0x30 && cp < 0x40) this.state = S.DcsIgnore;
        return null;
      case S.DcsIgnore:
      case S.DcsPassthrough:
        return null;
      case S.SosPmApcString:
        if (nonAscii) this.state = S.Ground;
        return null;
    }
    return null;
  }

  private to(state: S): null {
    this.state = state;
    if (state === S.CsiEntry) {
      this.plain = true;
      this.firstParam = true;
      this.first = 0;
    }
    return null;
  }

  /** The final byte of a CSI: itself, or ESC [ count final when the count is too large. */
  private dispatch(final: number): Uint8Array | null {
    this.state = S.Ground;
    const cap = this.plain ? CAPS[final] : undefined;
    if (!cap) return null;
    const limit = Math.max(1, Math.floor(cap(this.size())));
    if (this.first <= limit) return null;
    const text = `\x1b[${limit}${String.fromCharCode(final)}`;
    const bytes = new Uint8Array(text.length);
    for (let k = 0; k < text.length; k++) bytes[k] = text.charCodeAt(k);
    return bytes;
  }
}

const DROP = Symbol("drop");
