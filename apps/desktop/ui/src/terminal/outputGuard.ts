// Keeps a session's output from stalling the page. The terminal carries out some sequences
// once per count (insert/delete lines, scroll, tab forward/back) or builds a buffer of the
// count's size (repeat the last character), so a few bytes such as ESC [ 2147483647 L freeze
// every panel for minutes; and it keeps every combining mark it is given on one cell, so a
// letter with 100,000 marks freezes it too. The guard runs over the output bytes before the
// terminal sees them: counts go down to what the screen can show (lines and scrolls to its
// rows, tabs to its columns), which changes nothing on screen, and a cell keeps at most
// MAX_MARKS marks.
//
// Capping counts is not enough: a sequence of a few bytes may still write a screenful of cells
// (a repeat, a screen alignment test, an erase), scroll or switch screens, and a burst of them
// holds the page as long as their work takes, whatever their size in bytes. So the guard also
// estimates the work each byte implies (`cost`, in units of one byte of ordinary text) and hands
// its output on in pieces of at most `PIECE_COST` each, cut between sequences, so that the page
// parses a burst of them in short tasks; a piece's cost goes with it to the page's scheduler,
// which counts it in place of the piece's size. A repeat is capped to a count that leaves the
// cursor where the full count would, at most two lines of cells: the same column whether lines
// wrap or not. And a sequence that clears, fills or scrolls the whole screen, or switches
// screens, when it comes again right after itself (or after the same cursor move) changes
// nothing more: it is dropped (its final byte becomes CAN), so a flood of them costs one.
//
// A flood of them with a letter between each still makes the terminal build new screens or
// lines for every one (hundreds of megabytes, seconds of work for 64 KiB). Once a chunk has
// spent `COALESCE_AFTER` of work, a wipe of the screen (see `Wipe`) that comes again with only
// what it wipes in between goes, and what came between with it: the screen ends as the last
// wipe and the text after it leave it, as it would have; the text between would only have shown
// for a moment. Lines inserted, deleted or scrolled over the whole screen then go as erases. Programs
// that clear or switch the screen once per screenful never spend that much in a chunk.
//
// It follows the terminal's own parser (the transition table of xterm.js's
// EscapeSequenceParser and the UTF-8 decoding in front of it) so that it sees a sequence
// exactly where the terminal does, also when a sequence or a character is split between two
// chunks: its state lives from chunk to chunk. A clamped sequence keeps its bytes up to the
// final one, which is replaced by ESC [ count final: the ESC drops the parameters gathered so
// far without running anything (as a new escape always does), and the terminal then carries
// out the short sequence. So nothing has to be held back but the first bytes of a character
// that a chunk ends inside of, and the sequence right after a held-back screen switch.

/** The most combining marks (zero-width characters) one cell keeps; the rest are dropped. */
export const MAX_MARKS = 32;

/**
 * What one piece handed to the terminal may cost, in units of one byte of ordinary text: the
 * page's piece of ordinary output, a few milliseconds of the terminal's work.
 */
export const PIECE_COST = 16 * 1024;

/** A piece of output for the terminal and the work it implies (at least its size). */
export interface GuardedPiece {
  bytes: Uint8Array;
  cost: number;
  /** Set when the piece is plain text (see `PlainLines`). */
  lines?: PlainLines;
}

/**
 * The new lines of a piece of plain text: printable characters, tabs, carriage returns and line
 * feeds, colours and other attributes of the text (SGR: ESC [ … m) and erases within the
 * cursor's line (EL: ESC [ … K), starting where the terminal's parser is in its ground state.
 * Such text does the same wherever it starts once a carriage return has put the cursor in the
 * first column, but for the attributes it starts with: it changes no mode and no margin, and
 * nothing outside the lines it writes, so what comes before it matters only for the lines it has
 * not yet pushed up and out, and for the attributes.
 */
export interface PlainLines {
  /** Its line feeds. */
  feeds: number;
  /** Its line feeds after its first carriage return; -1 when it has none. */
  afterReturn: number;
  /**
   * Its attribute changes that still count at its end, in order: from the last one that starts
   * by resetting every attribute on (or all of them when none does); absent when it has none.
   */
  attributes?: Uint8Array;
  /** `attributes` starts by resetting every attribute: what came before does not count. */
  resets?: boolean;
}

/**
 * The lines of `bytes` when they are plain text (see `PlainLines`) as the terminal decodes
 * them, else null: a C0 control other than TAB, LF and CR, DEL, a C1 control, a character that
 * is not whole and well formed, an escape sequence other than SGR and EL with plain parameters,
 * or one that is not whole.
 */
export function plainLines(bytes: Uint8Array): PlainLines | null {
  let feeds = 0;
  let beforeReturn = -1;
  // The attribute changes that count, as [start, end) pairs; whether the first one resets.
  let attributes: number[] = [];
  let resets = false;
  const n = bytes.length;
  for (let k = 0; k < n; ) {
    const c = bytes[k];
    if (c >= 0x20 && c < 0x7f) {
      k++;
    } else if (c === 0x1b) {
      if (bytes[k + 1] !== 0x5b) return null;
      let end = k + 2;
      while (end < n && bytes[end] >= 0x30 && bytes[end] <= 0x3b) end++;
      if (end >= n) return null;
      const final = bytes[end];
      if (final === 0x6d) {
        // A first parameter of zeros (or none) ended by ";" or by the sequence resets all.
        let p = k + 2;
        while (bytes[p] === 0x30) p++;
        if (bytes[p] === 0x3b || p === end) {
          attributes = [];
          resets = true;
        }
        attributes.push(k, end + 1);
      } else if (final !== 0x4b) return null;
      k = end + 1;
    } else if (c < 0x80) {
      if (c === 0x0a) feeds++;
      else if (c === 0x0d) {
        if (beforeReturn < 0) beforeReturn = feeds;
      } else if (c !== 0x09) return null;
      k++;
    } else {
      const len = c >= 0xc2 && c < 0xe0 ? 2 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xf0 && c < 0xf5 ? 4 : 0;
      if (len === 0 || k + len > n) return null;
      let cp = c & (len === 2 ? 0x1f : len === 3 ? 0x0f : 0x07);
      for (let j = 1; j < len; j++) {
        const d = bytes[k + j];
        if ((d & 0xc0) !== 0x80) return null;
        cp = (cp << 6) | (d & 0x3f);
      }
      if (
        cp < 0xa0 ||
        (len === 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff) || cp === 0xfeff)) ||
        (len === 4 && (cp < 0x10000 || cp > 0x10ffff))
      )
        return null;
      k += len;
    }
  }
  const lines: PlainLines = { feeds, afterReturn: beforeReturn < 0 ? -1 : feeds - beforeReturn };
  if (attributes.length > 0) {
    const parts: Uint8Array[] = [];
    for (let i = 0; i < attributes.length; i += 2) parts.push(bytes.subarray(attributes[i], attributes[i + 1]));
    lines.attributes = lastChanges(parts);
    lines.resets = resets;
  }
  return lines;
}

/**
 * Attribute changes (SGR sequences, any number in each part) as few as leave the same
 * attributes: each sequence only at its last place. Every parameter of one sets attributes to
 * values of its own, whatever they were, so a sequence done again later leaves nothing of its
 * earlier place that counts, and what lies between is set again by it where they overlap.
 */
export function lastChanges(parts: Uint8Array[]): Uint8Array {
  const seqs: Uint8Array[] = [];
  for (const part of parts) {
    for (let at = 0; at < part.length; ) {
      let end = at + 1;
      while (end < part.length && part[end] !== 0x1b) end++;
      seqs.push(part.subarray(at, end));
      at = end;
    }
  }
  const seen = new Set<string>();
  const kept: Uint8Array[] = [];
  for (let i = seqs.length - 1; i >= 0; i--) {
    const key = String.fromCharCode(...seqs[i]);
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(seqs[i]);
  }
  return join(kept.reverse());
}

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

/** The longest start of an escape sequence held back when a chunk ends inside it. */
const MAX_CARRIED = 64;

/** The terminal's largest parameter value: digits past it leave the value there. */
const MAX_PARAM = 0x7fffffff;

/** What a byte does besides moving the state. */
const enum A {
  None,
  Digit,
  /** ";" or ":": a parameter is over. */
  Separator,
  /** A prefix other than "?": a sequence with no count to cap. */
  NotPlain,
  /** A CSI starts. */
  Clear,
  Dispatch,
  /** The "?" prefix of a private mode. */
  Private,
  /** An intermediate byte of a CSI. */
  Intermediate,
  /** A control the terminal carries out (it ends the cell a repeat would copy). */
  Execute,
  /** An intermediate byte of an escape sequence. */
  EscIntermediate,
  /** An escape sequence's final byte. */
  EscDispatch,
  /** An escape starts. */
  EscStart,
}

/** The transitions of ASCII bytes, `next | action << 4` at `state << 7 | byte`. */
const TABLE = (() => {
  const t = new Uint8Array(16 << 7);
  const set = (state: S, from: number, to: number, next: S, action = A.None) => {
    for (let b = from; b <= to; b++) t[(state << 7) | b] = next | (action << 4);
  };
  for (let state = S.Ground; state <= S.SosPmApcString; state++) {
    set(state, 0x00, 0x7f, state);
    set(state, 0x18, 0x18, S.Ground, A.Execute);
    set(state, 0x1a, 0x1a, S.Ground, A.Execute);
  }
  // Controls inside an escape or a CSI run in place.
  for (const state of [S.Escape, S.EscapeIntermediate, S.CsiEntry, S.CsiParam, S.CsiIntermediate, S.CsiIgnore]) {
    set(state, 0x00, 0x17, state, A.Execute);
    set(state, 0x19, 0x19, state, A.Execute);
    set(state, 0x1c, 0x1f, state, A.Execute);
  }
  set(S.Escape, 0x20, 0x2f, S.EscapeIntermediate, A.EscIntermediate);
  set(S.Escape, 0x30, 0x7e, S.Ground, A.EscDispatch);
  set(S.Escape, 0x50, 0x50, S.DcsEntry);
  set(S.Escape, 0x58, 0x58, S.SosPmApcString);
  set(S.Escape, 0x5b, 0x5b, S.CsiEntry, A.Clear);
  set(S.Escape, 0x5d, 0x5d, S.OscString);
  set(S.Escape, 0x5e, 0x5f, S.SosPmApcString);
  set(S.EscapeIntermediate, 0x20, 0x2f, S.EscapeIntermediate, A.EscIntermediate);
  set(S.EscapeIntermediate, 0x30, 0x7e, S.Ground, A.EscDispatch);
  for (const state of [S.CsiEntry, S.CsiParam]) {
    set(state, 0x20, 0x2f, S.CsiIntermediate, A.Intermediate);
    set(state, 0x30, 0x39, S.CsiParam, A.Digit);
    set(state, 0x3a, 0x3b, S.CsiParam, A.Separator);
    set(state, 0x40, 0x7e, S.Ground, A.Dispatch);
  }
  set(S.CsiEntry, 0x3c, 0x3e, S.CsiParam, A.NotPlain);
  set(S.CsiEntry, 0x3f, 0x3f, S.CsiParam, A.Private);
  set(S.CsiParam, 0x3c, 0x3f, S.CsiIgnore);
  set(S.CsiIntermediate, 0x20, 0x2f, S.CsiIntermediate, A.Intermediate);
  set(S.CsiIntermediate, 0x30, 0x3f, S.CsiIgnore);
  set(S.CsiIntermediate, 0x40, 0x7e, S.Ground, A.Dispatch);
  set(S.CsiIgnore, 0x40, 0x7e, S.Ground);
  set(S.OscString, 0x07, 0x07, S.Ground, A.Execute);
  set(S.DcsEntry, 0x20, 0x2f, S.DcsIntermediate);
  set(S.DcsEntry, 0x30, 0x3f, S.DcsParam);
  set(S.DcsEntry, 0x40, 0x7e, S.DcsPassthrough);
  set(S.DcsParam, 0x20, 0x2f, S.DcsIntermediate);
  set(S.DcsParam, 0x3c, 0x3f, S.DcsIgnore);
  set(S.DcsParam, 0x40, 0x7e, S.DcsPassthrough);
  set(S.DcsIntermediate, 0x30, 0x3f, S.DcsIgnore);
  set(S.DcsIntermediate, 0x40, 0x7e, S.DcsPassthrough);
  for (let state = S.Ground; state <= S.SosPmApcString; state++) set(state, 0x1b, 0x1b, S.Escape, A.EscStart);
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

/**
 * Whether the terminal gives `cp` two cells (its table of wide characters); zero-width ones
 * are taken out before.
 */
export function isWide(cp: number): boolean {
  if (cp < 0x1100) return false;
  if (cp < 0x10000) {
    return (
      cp <= 0x115f ||
      cp === 0x2329 ||
      cp === 0x232a ||
      (cp >= 0x2e80 && cp <= 0xa4cf && cp !== 0x303f) ||
      (cp >= 0xac00 && cp <= 0xd7a3) ||
      (cp >= 0xf900 && cp <= 0xfaff) ||
      (cp >= 0xfe10 && cp <= 0xfe19) ||
      (cp >= 0xfe30 && cp <= 0xfe6f) ||
      (cp >= 0xff00 && cp <= 0xff60) ||
      (cp >= 0xffe0 && cp <= 0xffe6)
    );
  }
  return (cp >= 0x20000 && cp <= 0x2fffd) || (cp >= 0x30000 && cp <= 0x3fffd);
}

/**
 * Where a repeat of `count` cells of `width` is capped to: `count` cells printed `down` lines
 * further down, which leaves the cursor where the full count would. Counts below two lines of
 * cells stay. Lines of k cells (the cells a line holds): once the cursor has wrapped, k more
 * cells put it one line further down in the same column, so a count that differs from the full
 * one by whole lines, moved down first, ends in the same place; wide cells need the count past
 * the first line's cells, which may be fewer. When lines do not wrap, any count of a line or
 * more ends at the right margin, on the same line.
 */
export function repeatCount(count: number, width: number, cols: number, wrap: boolean): { count: number; down: number } {
  const w = Math.max(1, width);
  const k = Math.max(1, Math.floor(cols / w));
  if (count < 2 * k) return { count, down: 0 };
  if (!wrap) return { count: k + ((count - k) % k), down: 0 };
  const capped = w === 1 ? ((count - 1) % k) + 1 : k + ((count - k - 1) % k) + 1;
  return { count: capped, down: (count - capped) / k };
}

/**
 * The final bytes of the plain sequences whose whole effect a full reset undoes: cursor moves,
 * erases, inserts and deletes, scrolls, repeats and colours.
 */
const RESET_WIPES = new Set([..."@ABCDEFGHIJKLMPSTXZ`abdefm"].map((c) => c.charCodeAt(0)));

/** The escape sequences a full reset undoes: the cursor saved and restored, index, next line, reverse index, keypad modes. */
const RESET_ESCAPES = new Set([..."78DEM=>"].map((c) => c.charCodeAt(0)));

/** The private modes that switch between the normal and the alternate screen. */
const ALT_SCREEN = new Set([47, 1047, 1049]);

/**
 * The work of the sequences and controls that do more than their size says, in units of one
 * byte of ordinary text, for a screen of `cols` × `rows`. Measured against the terminal's
 * parse of ordinary text and rounded up a few times over.
 */
export const COSTS = {
  /** A new line at the bottom of a scroll region (it moves the region's lines). */
  regionNewLine: (rows: number) => rows >> 1,
  /** A line inserted, deleted or scrolled by a sequence (it moves the lines below it). */
  line: (cols: number, rows: number) => (cols + rows) >> 1,
  /** Erasing the screen or filling it (the alignment test). */
  screen: (cols: number, rows: number) => (cols * rows) >> 3,
  /** Inserting or deleting columns: every line of the scroll region. */
  columns: (cols: number, rows: number) => (cols * rows) >> 2,
  /** Switching between the normal and the alternate screen. */
  altScreen: (cols: number, rows: number) => (cols * rows) >> 1,
  /** A full reset: new screens. */
  reset: (cols: number, rows: number) => cols * rows + 2048,
  /** A repeated cell, by the combining marks it carries. */
  repeatedCell: (marks: number) => 1 + 4 * marks,
};

/**
 * The work a chunk may spend on costly sequences before repeated wipes of the screen in it
 * coalesce: a few screens' worth, which programs that clear or switch the screen once per
 * screenful never reach.
 */
export const COALESCE_AFTER = 4 * PIECE_COST;

/**
 * The last sequence in a chunk that wiped the screen, and whether everything after it would be
 * wiped by the same sequence again: text that neither scrolls into the scrollback nor sets
 * anything (`limit` bytes of it at most, its controls only where `controls`), and for a switch
 * to the alternate screen, the switch back (`back`) and nothing after it. A screen cleared or
 * all its lines inserted, deleted or scrolled is a wipe only right after the same cursor move
 * (`move`), the text below that line then stays on the screen.
 */
interface Wipe {
  key: string;
  /** Where its final byte ends in the chunk's bytes. */
  end: number;
  clean: boolean;
  text: number;
  limit: number;
  controls: boolean;
  back: boolean;
  /** The cost of a switch back not yet counted in its piece. */
  owedCost: number;
  move: string;
  /** Where a title being read started, and whether the escape that ends it came. */
  title: number;
  titleEnding: boolean;
  /** The titles set from the wipe on, which stay when what they came with goes. */
  titles: Array<[number, number]>;
}

/** The state of one session's output guard; `filter` (or `pieces`) each chunk through it, in order. */
export class OutputGuard {
  private state = S.Ground;
  /** No prefix and no intermediate so far in the current CSI. */
  private plain = true;
  /** The current CSI has the "?" prefix (and no intermediate). */
  private priv = false;
  /** The current CSI's last intermediate byte, or the current escape sequence's. */
  private inter = 0;
  /** Still inside the first parameter of the current CSI. */
  private firstParam = true;
  private first = 0;
  /** The parameter being read. */
  private param = 0;
  /** Screen switches among the current CSI's parameters. */
  private alts = 0;
  /** Zero-width characters printed since the last character with a cell of its own. */
  private marks = 0;
  /** The width of the cell a repeat would copy; 0 when a repeat copies nothing. */
  private cell = 0;
  /** That cell's bytes (its character and the marks it kept), `cellLength` of them. */
  private readonly cellBytes = new Uint8Array(4 * (MAX_MARKS + 1));
  private cellLength = 0;
  /** How many of them are the character's own. */
  private cellBase = 0;
  /** Lines wrap at the right margin (the private mode 7). */
  private wrap = true;
  /** The current CSI sets or resets the private mode 7. */
  private wrapParam = false;
  /** A scroll region is set: each new line moves the lines of the region. */
  private region = false;
  /** The first bytes of a character the last chunk ended inside of. */
  private partial: Uint8Array | null = null;
  /**
   * The first bytes of a short escape sequence the last chunk ended inside of, which go out
   * with the rest of it (see `MAX_CARRIED`); `carriedFromGround`: the sequence started in the
   * ground state.
   */
  private carried: Uint8Array | null = null;
  private carriedFromGround = false;
  /** The current escape sequence started in the ground state. */
  private seqFromGround = false;
  /** The stream's bytes so far. */
  private total = 0;
  /** Where the current sequence started in the stream. */
  private seqStart = -1;
  /**
   * A switch to the alternate screen right after a switch there and back, held back (`owed`,
   * its bytes, from `owedEnd` on in the stream) while the switch back may follow: the pair then
   * changes nothing and both go. `held` are the bytes of the sequence after it so far.
   */
  private owed = "";
  private owedEnd = -1;
  private held: number[] = [];
  private holding = false;
  /**
   * The last three sequences, latest first: what each does (see `repeated`) and where it
   * started and ended in the stream.
   */
  private readonly ops = [
    { key: "", start: -1, end: -1 },
    { key: "", start: -1, end: -1 },
    { key: "", start: -1, end: -1 },
  ];

  constructor(private readonly size: () => ScreenSize) {}

  /** The bytes to hand to the terminal for `chunk`: `chunk` itself when nothing changes. */
  filter(chunk: Uint8Array): Uint8Array {
    const pieces = this.pieces(chunk);
    if (pieces.length === 1) return pieces[0].bytes;
    if (pieces.length === 0) return chunk.subarray(0, 0);
    return join(pieces.map((p) => p.bytes));
  }

  /**
   * The bytes to hand to the terminal for `chunk`, in pieces that cost at most `PIECE_COST`
   * each (a single sequence may cost more, alone in its piece); in order, none empty.
   */
  pieces(chunk: Uint8Array): GuardedPiece[] {
    let data = chunk;
    if (this.partial) {
      data = new Uint8Array(this.partial.length + chunk.length);
      data.set(this.partial);
      data.set(chunk, this.partial.length);
      this.partial = null;
    }
    const n = data.length;
    const { cols, rows } = this.screen();
    let state: S = this.state;
    let plain = this.plain;
    let priv = this.priv;
    let inter = this.inter;
    let firstParam = this.firstParam;
    let first = this.first;
    let param = this.param;
    let alts = this.alts;
    let marks = this.marks;
    let cell = this.cell;
    let region = this.region;
    let wrapParam = this.wrapParam;
    const cellBytes = this.cellBytes;
    let cellLength = this.cellLength;
    let cellBase = this.cellBase;
    const lineCost = COSTS.line(cols, rows);
    const regionLineCost = COSTS.regionNewLine(rows);

    // Where the current sequence started in the whole stream.
    const offset = this.total - (data.length - chunk.length);
    this.total += chunk.length;
    let seqStart = this.seqStart;
    let seqFromGround = this.seqFromGround;
    const ops = this.ops;
    /**
     * A sequence that changes nothing more, done again right after itself or after itself and
     * the same cursor move: its final byte becomes CAN, which ends the sequence and does nothing.
     * `key` names what it does ("" for any other sequence): a full reset (c), the alignment
     * test (#8), erasing the screen (J2), inserting or deleting every line below the cursor or
     * scrolling every line (L M S T), or a cursor move (H, "H0" when to the first column).
     */
    const repeated = (key: string, start: number): boolean => {
      const a = ops[0];
      const b = ops[1];
      const c = ops[2];
      let drop = key !== "" && !key.startsWith("H") && key === a.key && next(a, { start: seqStart });
      // B A B A: B again after the same move, which sets nothing B depends on but the cursor
      // (lines go to the first column: only after a move there).
      if (!drop && /^(J2|[LMST])$/.test(key) && a.key.startsWith("H") && (!"LM".includes(key) || a.key.startsWith("H0")))
        drop = b.key === key && c.key === a.key && next(c, b) && next(b, a) && next(a, { start: seqStart });
      // A switch to the alternate screen right after a switch there and back: owed, until the
      // next sequence shows whether it is the switch back.
      const owe = !drop && key.startsWith("?") && key.endsWith("h") && a.key === `${key.slice(0, -1)}l` && b.key === key && next(b, a) && next(a, { start: seqStart });
      ops.unshift(ops.pop()!);
      ops[0].key = key;
      ops[0].start = seqStart;
      ops[0].end = offset + start + 1;
      if (drop || owe) {
        take(start);
        add(CANCEL);
        from = start + 1;
      }
      if (owe) {
        owed = `\x1b[${key}`;
        this.owedEnd = offset + start + 1;
      }
      return drop || owe;
    };
    let owed = this.owed;
    let held = this.held;
    let holding = this.holding;
    /** The owed switch and the bytes held after it go out at `at`. */
    const payOwed = (at: number) => {
      take(at);
      spend(at, COSTS.altScreen(cols, rows));
      add(asciiBytes(owed));
      if (held.length > 0) add(Uint8Array.from(held));
      owed = "";
      held = [];
      holding = false;
    };
    const pieces: GuardedPiece[] = [];
    // Whether the current piece starts where the parser is in its ground state with nothing
    // owed: only then may it be plain text.
    let fromGround = this.carried ? this.carriedFromGround : this.state === S.Ground && !this.owed;
    // The current piece: the parts already taken (`segs`, `segBytes` bytes) and the input from
    // `from` on; `extra` is its cost beyond its size.
    let segs: Uint8Array[] = [];
    let segBytes = 0;
    if (this.carried) {
      segs.push(this.carried);
      segBytes = this.carried.length;
      this.carried = null;
    }
    let extra = 0;
    let from = 0;
    const take = (to: number) => {
      if (to > from) {
        segs.push(data.subarray(from, to));
        segBytes += to - from;
      }
      from = to;
    };
    const add = (bytes: Uint8Array) => {
      segs.push(bytes);
      segBytes += bytes.length;
    };
    /** The piece ends at `at`; `ground`: the next one starts in the ground state. */
    const cut = (at: number, ground = false) => {
      take(at);
      if (segBytes === 0) return;
      const bytes = segs.length === 1 ? segs[0] : join(segs);
      const lines = fromGround ? plainLines(bytes) : null;
      pieces.push(lines ? { bytes, cost: segBytes + extra, lines } : { bytes, cost: segBytes + extra });
      segs = [];
      segBytes = 0;
      extra = 0;
      fromGround = ground;
    };
    /** Before work of `cost` whose bytes end at `at`: a new piece when it would pass the bound. */
    const spend = (at: number, cost: number) => {
      spent += cost;
      if (wipe !== null && wipe.clean && spent > COALESCE_AFTER && from <= wipe.end) {
        // The work of what the next wipe may take away is owed while it stays small.
        if (wipe.owedCost + cost <= COSTS.reset(cols, rows)) {
          wipe.owedCost += cost;
          return;
        }
        soil();
      }
      if (segBytes + (at - from) > 0 && segBytes + (at - from) + extra + cost > PIECE_COST) cut(at);
      extra += cost;
    };
    // The work spent on this chunk's costly sequences so far, and the last sequence in it that
    // wiped the screen (see `Wipe`) with what came after it.
    let spent = 0;
    let wipe: Wipe | null = null;
    /** A wipe just carried out, the last one once its own work is spent. */
    let nextWipe: Wipe | null = null;
    /** Something came after the last wipe that it would not wipe again. */
    const soil = () => {
      if (wipe === null || !wipe.clean) return;
      wipe.clean = false;
      extra += wipe.owedCost;
      wipe.owedCost = 0;
    };
    /** A string read since the last wipe ends at `end`: kept if it sets the title, else it soils. */
    const endTitle = (end: number) => {
      if (wipe === null || !wipe.clean) return;
      const at = wipe.title;
      wipe.title = -1;
      wipe.titleEnding = false;
      if (at >= 0 && at + 3 < end && data[at + 2] >= 0x30 && data[at + 2] <= 0x32 && data[at + 3] === 0x3b) wipe.titles.push([at, end]);
      else soil();
    };
    /** Text from the last wipe on, `bytes` of it, with `controls` (see `controlsIn`). */
    const wipedText = (bytes: number, controls: Controls) => {
      if (wipe === null || !wipe.clean) return;
      wipe.text += bytes;
      if (wipe.back || wipe.text > wipe.limit || controls === Controls.Other || (controls === Controls.Moves && !wipe.controls)) soil();
    };
    /**
     * Whether the wipe `key`, whose final byte ends at `end`, is the last one again with only
     * what it wipes in between, once this chunk has spent its budget: it and what came between
     * then go, so the screen ends as the last wipe and the text after it leave it.
     */
    const coalesce = (key: string, end: number): boolean => {
      if (wipe === null || !wipe.clean || wipe.key !== key || spent <= COALESCE_AFTER || owed || from > wipe.end) return false;
      if (key.startsWith("?") && !wipe.back) return false;
      take(wipe.end);
      // The titles set in between stay, in order: a reset leaves the title as it is.
      for (const [a, z] of wipe.titles) add(data.subarray(a, z));
      wipe.titles = [];
      // The output now ends as the wipe left it: what follows goes on from here.
      from = wipe.end = end;
      wipe.text = 0;
      wipe.back = false;
      wipe.owedCost = 0;
      return true;
    };

    /**
     * The sequence from `start` up to its final byte stays; the final becomes `bytes` (starting
     * with an escape, which drops the sequence's parameters without running anything).
     */
    const rewrite = (start: number, bytes: Uint8Array) => {
      take(start);
      add(bytes);
      from = i;
      if (segBytes + extra > PIECE_COST) cut(i);
    };

    let i = 0;
    while (i < n) {
      if (state === S.Ground) {
        // Text and controls, the common case: nothing to do up to an escape or a non-ASCII byte.
        const end = groundRun(data, i, n);
        if (end > i) {
          if (owed) payOwed(i);
          if (wipe !== null && wipe.clean) wipedText(end - i, controlsIn(data, i, end));
          if (marks > 0 && hasPrintable(data, i, end)) marks = 0;
          const last = lastActing(data, i, end);
          if (last >= 0) {
            cell = data[last] >= 0x20 ? 1 : 0;
            cellBytes[0] = data[last];
            cellLength = cellBase = 1;
          }
          if (region) {
            // Within a scroll region each new line moves the region's lines.
            for (let k = i; k < end; k++) {
              const c = data[k] >= 0x0a && data[k] <= 0x0c ? 1 + regionLineCost : 1;
              if (segBytes + (k - from) > 0 && segBytes + (k - from) + extra + c > PIECE_COST) cut(k, !owed);
              extra += c - 1;
            }
          } else {
            // Ordinary text, cut where a piece is full.
            for (let k = i; ; ) {
              const room = PIECE_COST - (segBytes + (k - from) + extra);
              if (end - k <= room) break;
              const at = k + Math.max(0, room);
              if (segBytes + (at - from) === 0) break;
              cut(at, !owed);
              k = at;
            }
          }
          i = end;
        }
        if (i === n) break;
      }
      const b = data[i];
      let action: A;
      let cp = b;
      const start = i;
      const prev = state;
      if (b < 0x80) {
        const t = TABLE[(state << 7) | b];
        i++;
        state = t & 15;
        action = t >> 4;
        // A string may act on more than the screen; a title set after a reset stays as the
        // next reset leaves it.
        // A string ended by an escape that does not go on as its terminator: the terminal acts
        // on it there, whatever it was.
        if (wipe !== null && wipe.titleEnding && prev === S.Escape && b !== 0x5c) soil();
        if (state >= S.OscString && prev < S.OscString) {
          if (wipe !== null && wipe.clean && wipe.key === "c" && state === S.OscString && prev === S.Escape && seqStart >= offset) {
            wipe.title = seqStart - offset;
          } else soil();
        }
        if (owed) {
          // The sequence right after the owed switch is held back until it shows what it is.
          if (b === 0x1b && offset + start === this.owedEnd) holding = true;
          const csi = state === S.Escape || state === S.CsiEntry || state === S.CsiParam || state === S.CsiIntermediate;
          if (holding && action !== A.Dispatch && csi && held.length < 64) {
            held.push(b);
            from = i;
          } else if (!holding || action !== A.Dispatch) payOwed(start);
        }
        if (action === A.None) continue;
      } else {
        // One character as the terminal decodes it: a bad continuation byte ends the
        // character before it, and starts over; overlong forms, surrogates, the byte order
        // mark and stray bytes are dropped.
        if (owed) payOwed(start);
        if (wipe !== null && wipe.titleEnding && prev === S.Escape) soil();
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
            take(start);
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
          cell = 0;
          soil();
          if (cp === 0x9b) {
            seqStart = offset + start;
            seqFromGround = false;
            state = S.CsiEntry;
            action = A.Clear;
          } else if (cp === 0x9d) state = S.OscString;
          else if (cp === 0x90) state = S.DcsEntry;
          else if (cp === 0x98 || cp === 0x9e || cp === 0x9f) state = S.SosPmApcString;
          else {
            state = S.Ground;
            // Reverse index, and index or next line within a scroll region, move lines.
            if (cp === 0x8d) spend(start, lineCost);
            else if (region && (cp === 0x84 || cp === 0x85)) spend(start, regionLineCost);
          }
        } else if (state === S.Ground) {
          wipedText(i - start, Controls.None);
          if (isZeroWidth(cp)) {
            if (marks >= MAX_MARKS) {
              take(start);
              from = i;
            } else {
              marks++;
              if (cell && cellLength + (i - start) <= cellBytes.length) {
                for (let k = start; k < i; k++) cellBytes[cellLength + k - start] = data[k];
                cellLength += i - start;
              }
            }
          } else {
            marks = 0;
            cell = isWide(cp) ? 2 : 1;
            for (let k = start; k < i; k++) cellBytes[k - start] = data[k];
            cellLength = cellBase = i - start;
          }
        } else if (ENDED_BY_TEXT.has(state)) {
          state = S.Ground;
          soil();
        }
      }
      switch (action) {
        case A.Digit:
          param = Math.min(param * 10 + (b - 0x30), MAX_PARAM);
          if (firstParam) first = param;
          break;
        case A.Separator:
          if (priv && ALT_SCREEN.has(param)) alts++;
          if (priv && param === 7) wrapParam = true;
          firstParam = false;
          param = 0;
          break;
        case A.NotPlain:
          plain = false;
          break;
        case A.Private:
          plain = false;
          priv = true;
          break;
        case A.Intermediate:
          plain = false;
          priv = false;
          inter = b;
          break;
        case A.Clear:
          plain = true;
          priv = false;
          inter = 0;
          firstParam = true;
          first = 0;
          param = 0;
          alts = 0;
          wrapParam = false;
          break;
        case A.Execute:
          cell = 0;
          if (prev === S.OscString && b === 0x07) endTitle(i);
          else soil();
          if (region && b >= 0x0a && b <= 0x0c) extra += regionLineCost;
          break;
        case A.EscStart:
          if (wipe !== null) wipe.titleEnding = prev === S.OscString && wipe.title >= 0;
          seqStart = offset + start;
          seqFromGround = prev === S.Ground;
          inter = 0;
          break;
        case A.EscIntermediate:
          inter = b;
          break;
        case A.EscDispatch: {
          const escInter = inter;
          inter = 0;
          cell = 0;
          const wipeKey = escInter === 0 && b === 0x63 ? "c" : escInter === 0x23 && b === 0x38 ? "#8" : "";
          if (wipe !== null && wipe.titleEnding && escInter === 0 && b === 0x5c) endTitle(i);
          else if (wipeKey === "" ? !(wipe !== null && wipe.key === "c" && escInter === 0 && RESET_ESCAPES.has(b)) : !coalesce(wipeKey, i)) soil();
          else if (wipeKey !== "") break;
          if (wipeKey !== "" && !owed) {
            // A reset leaves the cursor at home, the scrollback empty and wipes whatever text
            // makes; the alignment test only the screen, the cursor at home.
            nextWipe = { key: wipeKey, end: i, clean: true, text: 0, limit: wipeKey === "c" ? Infinity : (cols - 1) * (rows - 1), controls: wipeKey === "c", back: false, owedCost: 0, move: "", title: -1, titleEnding: false, titles: [] };
          }
          if (repeated(wipeKey, start)) break;
          if (escInter === 0) {
            if (b === 0x63) {
              // A full reset.
              region = false;
              this.wrap = true;
              spend(start, COSTS.reset(cols, rows));
            } else if (b === 0x4d) spend(start, lineCost);
            else if (region && (b === 0x44 || b === 0x45)) spend(start, regionLineCost);
          } else if (escInter === 0x23 && b === 0x38) {
            // The alignment test fills the screen and resets the margins.
            region = false;
            spend(start, COSTS.screen(cols, rows));
          }
          break;
        }
        case A.Dispatch: {
          const full = plain && (b === 0x4c || b === 0x4d || b === 0x53 || b === 0x54) && first >= rows;
          const move = plain && (b === 0x48 || b === 0x66) ? `H${firstParam || param <= 1 ? "0" : ""}:${first}:${param}:${firstParam}` : "";
          const alt = priv && inter === 0 && firstParam && (b === 0x68 || b === 0x6c) && ALT_SCREEN.has(param) ? `?${param}${String.fromCharCode(b)}` : "";
          // A wipe: the screen cleared or its lines all inserted, deleted or scrolled right
          // after a cursor move, with no scroll region; or a switch to the alternate screen that
          // saves the cursor, whose switch back puts it back (the other switches carry the
          // alternate screen's cursor over to the normal one).
          const moved = ops[0].key.startsWith("H") && ops[0].end === seqStart ? ops[0].key : "";
          const wipeKey =
            moved && !region && ((plain && b === 0x4a && first === 2) || full) ? `${moved}|${String.fromCharCode(b)}` : alt === "?1049h" ? alt : "";
          if (wipeKey !== "" && coalesce(wipeKey, i)) {
            inter = 0;
            cell = 0;
            break;
          }
          if (wipe !== null && wipe.clean && wipeKey === "") {
            // The switch back: text after it would stay on the normal screen.
            if (wipe.key === `${alt.slice(0, -1)}h` && alt.endsWith("l") && !wipe.back) wipe.back = true;
            else if (!(move !== "" && move === wipe.move) && !(wipe.key === "c" && plain && RESET_WIPES.has(b))) soil();
          } else soil();
          if (wipeKey !== "" && !owed && !holding) {
            const row = Math.max(1, Number(moved.split(":")[1] ?? 1)) - 1;
            nextWipe = {
              key: wipeKey,
              end: i,
              clean: true,
              text: 0,
              // Text that cannot reach the bottom line: it does not scroll the screen.
              limit: alt ? Infinity : Math.max(0, (cols - 1) * (rows - 1 - row)),
              controls: alt !== "",
              back: false,
              owedCost: 0,
              move: moved,
              title: -1,
              titleEnding: false,
              titles: [],
            };
          }
          if (holding) {
            if (alt === `${owed.slice(2, -1)}l`) {
              // The switch back after the owed switch there: both go.
              repeated(alt, start);
              held = [];
              owed = "";
              holding = false;
              from = i;
              inter = 0;
              cell = 0;
              break;
            }
            payOwed(start);
          }
          if (repeated(plain && b === 0x4a && first === 2 ? "J2" : full ? String.fromCharCode(b) : move || alt, start)) {
            inter = 0;
            cell = 0;
            break;
          }
          const erase = spent > COALESCE_AFTER && !region;
          this.dispatch(b, plain, priv, inter, first, param, alts, cell, marks, cellLength, cellBase, start, spend, rewrite, erase, cols, rows);
          cell = 0;
          // A region of the whole screen is none.
          if (b === 0x72 && plain) region = first > 1 || (!firstParam && param > 0 && param < rows);
          else if (b === 0x70 && inter === 0x21) {
            region = false;
            this.wrap = true;
          } else if (priv && (b === 0x68 || b === 0x6c) && (wrapParam || param === 7)) this.wrap = b === 0x68;
          inter = 0;
          break;
        }
      }
      if (nextWipe !== null) {
        wipe = nextWipe;
        nextWipe = null;
      }
    }
    this.state = state;
    this.plain = plain;
    this.priv = priv;
    this.inter = inter;
    this.firstParam = firstParam;
    this.first = first;
    this.param = param;
    this.alts = alts;
    this.marks = marks;
    this.cell = cell;
    this.region = region;
    this.wrapParam = wrapParam;
    this.seqStart = seqStart;
    this.seqFromGround = seqFromGround;
    this.owed = owed;
    this.held = held;
    this.holding = holding;
    this.cellLength = cellLength;
    this.cellBase = cellBase;
    if (wipe !== null) extra += wipe.owedCost;
    // A short escape sequence the chunk ends inside of goes out whole with the next chunk, so
    // that the pieces on either side of it can still be plain text.
    const seqAt = seqStart - offset;
    if (
      state >= S.Escape &&
      state <= S.CsiIgnore &&
      seqFromGround &&
      seqAt >= from &&
      n - seqAt <= MAX_CARRIED &&
      !owed &&
      !holding &&
      !this.partial
    ) {
      take(seqAt);
      this.carried = data.slice(seqAt, n);
      this.carriedFromGround = true;
      from = n;
    }
    if (pieces.length === 0 && segs.length === 0 && from === 0 && !this.partial) {
      if (n === 0) return [];
      const lines = fromGround ? plainLines(data) : null;
      return [lines ? { bytes: data, cost: n + extra, lines } : { bytes: data, cost: n + extra }];
    }
    cut(n);
    return pieces;
  }

  /** Whether output is held back until more comes (see `flush`). */
  holds(): boolean {
    return this.owed !== "" || this.carried !== null;
  }

  /**
   * What is held back, for when no more output comes for a while: a screen switch held while
   * the switch back may follow, and the bytes after it. The stream goes on after them.
   */
  flush(): GuardedPiece[] {
    if (this.carried) {
      const carried = this.carried;
      this.carried = null;
      return [{ bytes: carried, cost: carried.length }];
    }
    if (!this.owed) return [];
    const bytes = join([asciiBytes(this.owed), Uint8Array.from(this.held)]);
    const { cols, rows } = this.screen();
    this.owed = "";
    this.held = [];
    this.holding = false;
    return [{ bytes, cost: bytes.length + COSTS.altScreen(cols, rows) }];
  }

  private screen(): ScreenSize {
    const size = this.size();
    return { cols: Math.max(1, Math.floor(size.cols)), rows: Math.max(1, Math.floor(size.rows)) };
  }

  /** A CSI's final byte `b`: its cost spent, its count capped through `rewrite`. */
  private dispatch(
    b: number,
    plain: boolean,
    priv: boolean,
    inter: number,
    first: number,
    last: number,
    alts: number,
    cell: number,
    marks: number,
    cellLength: number,
    cellBase: number,
    start: number,
    spend: (at: number, cost: number) => void,
    rewrite: (start: number, bytes: Uint8Array) => void,
    erase: boolean,
    cols: number,
    rows: number,
  ): void {
    // Nothing here allocates but the bytes it writes: a flood of these sequences would
    // otherwise leave the page's heap a few kilobytes of garbage for each.
    const count = Math.max(1, first);
    if (plain) {
      switch (b) {
        case 0x4c: // L M S T: insert or delete lines, scroll up or down
        case 0x4d:
        case 0x53:
        case 0x54: {
          const lines = Math.min(count, rows);
          if (erase && lines === rows) {
            // Every line of the screen, with no scroll region: the same as erasing it (from the
            // cursor's line on, which insert and delete move to the first column), at a fraction
            // of the work, once the chunk has spent its budget.
            spend(start, COSTS.screen(cols, rows));
            rewrite(start, b === 0x4c || b === 0x4d ? ERASE_BELOW : ERASE_SCREEN);
            break;
          }
          spend(start, lines * COSTS.line(cols, rows));
          if (lines < count) rewrite(start, csi(lines, 0, b));
          break;
        }
        case 0x49: // I Z: tab forward or back
        case 0x5a:
          if (count > cols) rewrite(start, csi(cols, 0, b));
          break;
        case 0x62: {
          // b: repeat the last character (or nothing, when no character came right before).
          const capped = repeatCount(count, cell || 1, cols, this.wrap);
          if (capped.count === count) {
            if (cell) spend(start, count * COSTS.repeatedCell(marks));
            break;
          }
          if (!cell || capped.down === 0) {
            if (cell) spend(start, capped.count * COSTS.repeatedCell(marks));
            rewrite(start, csi(capped.count, 0, b));
            break;
          }
          // The lines the full count would fill on the way are skipped: the cursor goes down as
          // many lines first, then the character is printed again (the move ends the repeat's
          // hold of it) and repeated for the rest. A character with marks keeps them on its
          // first cell only: the rest are its plain letter, so a few bytes cannot make the
          // terminal join marks on hundreds of cells.
          let rest = capped.count - 1;
          const plainAfter = rest > 0 && marks > 0;
          if (plainAfter) rest--;
          const cellBytes = this.cellBytes;
          const bytes = csi(Math.min(capped.down, rows), cellLength + (plainAfter ? cellBase : 0), 0x42, rest > 0 ? rest : 0);
          let at = bytes.length - cellLength - (plainAfter ? cellBase : 0) - (rest > 0 ? csiLength(rest) : 0);
          for (let k = 0; k < cellLength; k++) bytes[at++] = cellBytes[k];
          if (plainAfter) for (let k = 0; k < cellBase; k++) bytes[at++] = cellBytes[k];
          if (rest > 0) putCsi(bytes, at, rest, 0x62);
          // Each line it wraps onto may scroll the screen.
          const wraps = Math.ceil((capped.count * cell) / cols);
          spend(start, COSTS.repeatedCell(marks) + capped.count + wraps * COSTS.line(cols, rows));
          rewrite(start, bytes);
          break;
        }
        case 0x4a: // J: erase in display (3: the scrollback, cheap)
          if (first <= 2) spend(start, COSTS.screen(cols, rows));
          break;
        case 0x72: // r: the scroll region moves the cursor home
          break;
      }
    } else if (priv && (b === 0x68 || b === 0x6c)) {
      const switches = alts + (ALT_SCREEN.has(last) ? 1 : 0);
      if (switches > 0) spend(start, switches * COSTS.altScreen(cols, rows));
    } else if (priv && b === 0x4a) {
      spend(start, COSTS.screen(cols, rows));
    } else if (inter === 0x27 && (b === 0x7d || b === 0x7e)) {
      // ' } and ' ~: insert or delete columns, on every line of the region.
      spend(start, COSTS.columns(cols, rows));
    }
  }
}

/** Whether sequence `p` starts right where `o` ends. */
function next(o: { end: number }, p: { start: number }): boolean {
  return o.end === p.start;
}

function join(parts: Uint8Array[]): Uint8Array {
  let total = 0;
  for (const p of parts) total += p.length;
  const result = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    result.set(p, at);
    at += p.length;
  }
  return result;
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

const enum Controls {
  None,
  /** Only those that move the cursor: BS, TAB, LF, VT, FF, CR (and the bell). */
  Moves,
  Other,
}

/** The controls in the text [from, to). */
function controlsIn(data: Uint8Array, from: number, to: number): Controls {
  let found = Controls.None;
  for (let k = from; k < to; k++) {
    const c = data[k];
    // The bell shows nothing.
    if (c < 0x20 && c !== 0x07) {
      if (c < 0x08 || c > 0x0d) return Controls.Other;
      found = Controls.Moves;
    }
  }
  return found;
}

function hasPrintable(data: Uint8Array, from: number, to: number): boolean {
  for (let k = from; k < to; k++) if (data[k] >= 0x20 && data[k] < 0x7f) return true;
  return false;
}

/** The last byte in [from, to) the terminal acts on (DEL it ignores), or -1. */
function lastActing(data: Uint8Array, from: number, to: number): number {
  for (let k = to - 1; k >= from; k--) if (data[k] !== 0x7f) return k;
  return -1;
}

const CANCEL = new Uint8Array([0x18]);
const ERASE_BELOW = asciiBytes("\x1b[G\x1b[J");
const ERASE_SCREEN = asciiBytes("\x1b[2J");

/** The bytes of ESC [ `count` `final`. */
function csiLength(count: number): number {
  let digits = 1;
  for (let v = count; v >= 10; v = Math.floor(v / 10)) digits++;
  return digits + 3;
}

/** Writes ESC [ `count` `final` into `out` at `at`; where it ends. */
function putCsi(out: Uint8Array, at: number, count: number, final: number): number {
  const end = at + csiLength(count);
  out[at] = 0x1b;
  out[at + 1] = 0x5b;
  out[end - 1] = final;
  let k = end - 2;
  for (let v = count; ; v = Math.floor(v / 10)) {
    out[k--] = 0x30 + (v % 10);
    if (v < 10) break;
  }
  return end;
}

/**
 * ESC [ `count` `final`, then `gap` bytes left for the caller, then ESC [ `after` b when `after`
 * is above 0: one array for what a capped sequence becomes.
 */
function csi(count: number, gap: number, final: number, after = 0): Uint8Array {
  const out = new Uint8Array(csiLength(count) + gap + (after > 0 ? csiLength(after) : 0));
  putCsi(out, 0, count, final);
  return out;
}

function asciiBytes(text: string): Uint8Array {
  const bytes = new Uint8Array(text.length);
  for (let k = 0; k < text.length; k++) bytes[k] = text.charCodeAt(k);
  return bytes;
}
