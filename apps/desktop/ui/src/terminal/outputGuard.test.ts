// The terminal's own table of zero-width characters, as its sources state it.
import unicodeV6Source from "@xterm/xterm/src/common/input/UnicodeV6.ts?raw";
import { Terminal } from "@xterm/xterm";
import { COALESCE_AFTER, isZeroWidth, lastChanges, MAX_MARKS, OutputGuard, PIECE_COST, plainLines } from "./outputGuard";
import { guardChunks } from "../testing/guardChunks";
import { PROGRAM_OUTPUT } from "../testing/programOutput";

const SIZE = { cols: 80, rows: 24 };
const enc = (s: string) => new TextEncoder().encode(s);
const dec = (b: Uint8Array) => new TextDecoder().decode(b);
const ESC = "\x1b";
const CSI8 = "\u009b"; // the 8-bit CSI, as its UTF-8 bytes
const mark = "\u0301";

/** Every chunk through one guard, the outputs joined. */
const run = (chunks: Uint8Array[], size = SIZE): Uint8Array => guardChunks(chunks, size);

// input, what the terminal gets
const cases: Array<[string, string, string]> = [
  ["plain text", "hello\r\nworld", "hello\r\nworld"],
  ...(["L", "M", "S", "T"] as const).map((f): [string, string, string] => [
    `lines ${f} to the rows`,
    `a${ESC}[2147483647${f}b`,
    `a${ESC}[2147483647${ESC}[24${f}b`,
  ]),
  ...(["I", "Z"] as const).map((f): [string, string, string] => [
    `tabs ${f} to the columns`,
    `${ESC}[99999999999${f}`,
    `${ESC}[99999999999${ESC}[80${f}`,
  ]),
  // 300000000 = 80 × 3749999 + 80: 80 cells, the rest whole lines further down.
  ["repeat: down the lines, then the rest", `A${ESC}[300000000b`, `A${ESC}[300000000${ESC}[24BA${ESC}[79b`],
  ["repeat of a marked cell: marks on its first cell", `a${mark.repeat(3)}${ESC}[5000b`, `a${mark.repeat(3)}${ESC}[5000${ESC}[24Ba${mark.repeat(3)}a${ESC}[38b`],
  ["repeat of a wide cell", `日${ESC}[5000b`, `日${ESC}[5000${ESC}[24B日${ESC}[79b`],
  ["repeat with nothing to repeat", `\n${ESC}[5000b`, `\n${ESC}[5000${ESC}[40b`],
  ["repeat without wrapping", `${ESC}[?7lA${ESC}[5000b${ESC}[?7hA${ESC}[5000b`, `${ESC}[?7lA${ESC}[5000${ESC}[120b${ESC}[?7hA${ESC}[5000${ESC}[24BA${ESC}[39b`],
  ["a count within the screen stays", `${ESC}[24L${ESC}[80I${ESC}[159b${ESC}[0S${ESC}[T`, `${ESC}[24L${ESC}[80I${ESC}[159b${ESC}[0S${ESC}[T`],
  ["a screen clear right after the same one is dropped", `${ESC}[2J${ESC}[2J\u009b2J${ESC}c${ESC}c${ESC}#8${ESC}#8x${ESC}#8`, `${ESC}[2J${ESC}[2\x18\u009b2\x18${ESC}c${ESC}\x18${ESC}#8${ESC}#\x18x${ESC}#8`],
  [
    "so is a full insert after the same move to the first column and itself",
    `${ESC}[H${ESC}[99L`.repeat(3) + `${ESC}[3;5H${ESC}[24L`.repeat(2),
    `${ESC}[H${ESC}[99${ESC}[24L` + `${ESC}[H${ESC}[99\x18`.repeat(2) + `${ESC}[3;5H${ESC}[24L`.repeat(2),
  ],
  [
    "a switch of screens there and back right after the same pair goes",
    `${ESC}[?1049h${ESC}[?1049l`.repeat(3) + `${ESC}[?1049hx${ESC}[?1049h${ESC}[?1049l${ESC}[?1049h${ESC}[31m`,
    `${ESC}[?1049h${ESC}[?1049l` + `${ESC}[?1049\x18`.repeat(3) + `${ESC}[?1049hx${ESC}[?1049h${ESC}[?1049l${ESC}[?1049\x18${ESC}[?1049h${ESC}[31m`,
  ],
  ["so is a full scroll right after the same one", `${ESC}[99S${ESC}[24S${ESC}[99T${ESC}[5S${ESC}[5S`, `${ESC}[99${ESC}[24S${ESC}[24\x18${ESC}[99${ESC}[24T${ESC}[5S${ESC}[5S`],
  ["only the first parameter counts", `${ESC}[5;99999L${ESC}[99999;5L`, `${ESC}[5;99999L${ESC}[99999;5${ESC}[24L`],
  ["a sub-parameter is not the count", `${ESC}[5:99999L`, `${ESC}[5:99999L`],
  ["8-bit CSI", `${CSI8}99999M`, `${CSI8}99999${ESC}[24M`],
  ["a control inside the sequence runs in place", `${ESC}[99\n999S`, `${ESC}[99\n999${ESC}[24S`],
  ["escape, control, then [", `${ESC}\n[99999T`, `${ESC}\n[99999${ESC}[24T`],
  ["a private sequence is not touched", `${ESC}[?99999S${ESC}[>99999T`, `${ESC}[?99999S${ESC}[>99999T`],
  ["an intermediate makes another sequence", `${ESC}[99999 @${ESC}[99999$L`, `${ESC}[99999 @${ESC}[99999$L`],
  ["a prefix after parameters spoils it", `${ESC}[99999?L`, `${ESC}[99999?L`],
  ["cancel ends the sequence", `${ESC}[99999\x18L`, `${ESC}[99999\x18L`],
  ["a new escape ends it", `${ESC}[99999${ESC}[3L`, `${ESC}[99999${ESC}[3L`],
  ["a non-ASCII character ends it", `${ESC}[99999éL`, `${ESC}[99999éL`],
  ["inside a title nothing is a sequence", `${ESC}]0;[99999L\x07x`, `${ESC}]0;[99999L\x07x`],
  ["a title can end in escape and start one", `${ESC}]0;t${ESC}[99999L`, `${ESC}]0;t${ESC}[99999${ESC}[24L`],
  ["a DCS string", `${ESC}P1$q[99999L${ESC}\\`, `${ESC}P1$q[99999L${ESC}\\`],
  [`${MAX_MARKS} marks stay`, `a${mark.repeat(MAX_MARKS)}b`, `a${mark.repeat(MAX_MARKS)}b`],
  ["more marks are dropped", `a${mark.repeat(100)}b${mark.repeat(40)}`, `a${mark.repeat(MAX_MARKS)}b${mark.repeat(MAX_MARKS)}`],
  ["marks after a sequence still count", `a${mark.repeat(30)}${ESC}[m${mark.repeat(30)}`, `a${mark.repeat(30)}${ESC}[m${mark.repeat(2)}`],
  ["a title does not start a new cell", `a${mark.repeat(30)}${ESC}]0;x\x07${mark.repeat(3)}`, `a${mark.repeat(30)}${ESC}]0;x\x07${mark.repeat(2)}`],
  ["zero-width spaces and joiners count too", `a${"\u200b\u200d".repeat(20)}`, `a${"\u200b\u200d".repeat(16)}`],
  ["wide and emoji text stays", "日本語 👩‍👩‍👧 é", "日本語 👩‍👩‍👧 é"],
];

describe("OutputGuard", () => {
  it.each(cases)("%s", (_label, input, expected) => {
    const bytes = enc(input);
    expect(dec(run([bytes]))).toBe(expected);
    // Split at every position, and into single bytes: the same bytes reach the terminal.
    for (let at = 0; at <= bytes.length; at++) {
      expect(dec(run([bytes.subarray(0, at), bytes.subarray(at)]))).toBe(expected);
    }
    expect(dec(run([...bytes].map((b) => new Uint8Array([b]))))).toBe(expected);
  });

  it("hands an unchanged chunk on as it is, and holds only a character split at the end", () => {
    const guard = new OutputGuard(() => SIZE);
    const chunk = enc("ok \x1b[5L é");
    expect(guard.filter(chunk)).toBe(chunk);
    const e = enc("é");
    expect([...guard.filter(new Uint8Array([0x61, e[0]]))]).toEqual([0x61]);
    expect(dec(guard.filter(new Uint8Array([e[1], 0x62])))).toBe("éb");
  });

  it("decodes bad UTF-8 as the terminal does, so a hidden CSI is still found", () => {
    // A lead byte cut short by the C2 9B of an 8-bit CSI; an overlong ESC is no escape.
    const bad = new Uint8Array([0xe2, 0xc2, 0x9b, ...enc("99999L"), 0xe0, 0x80, 0x9b, ...enc("[99999L")]);
    expect([...run([bad])]).toEqual([0xe2, 0xc2, 0x9b, ...enc(`99999${ESC}[24L`), 0xe0, 0x80, 0x9b, ...enc("[99999L")]);
  });

  it("hands on a held screen switch when asked, and goes on after it", () => {
    const guard = new OutputGuard(() => SIZE);
    const pair = `${ESC}[?1049h${ESC}[?1049l`;
    expect(dec(guard.filter(enc(`${pair}${ESC}[?1049h${ESC}[?10`)))).toBe(`${pair}${ESC}[?1049\x18`);
    expect(guard.holds()).toBe(true);
    expect(guard.flush().map((p) => dec(p.bytes))).toEqual([`${ESC}[?1049h${ESC}[?10`]);
    expect(guard.holds()).toBe(false);
    expect(guard.flush()).toEqual([]);
    // The sequence held in part goes on, the switch back; the same pair after it then goes.
    expect(dec(guard.filter(enc(`49l${pair}x`)))).toBe(`49l${ESC}[?1049\x18x`);
  });

  it("follows the screen's size as it changes", () => {
    const size = { cols: 80, rows: 24 };
    const guard = new OutputGuard(() => size);
    expect(dec(guard.filter(enc(`${ESC}[100L`)))).toBe(`${ESC}[100${ESC}[24L`);
    size.rows = 200;
    expect(dec(guard.filter(enc(`${ESC}[100L`)))).toBe(`${ESC}[100L`);
  });

  it("counts as zero-width every character the terminal puts on the cell before it", () => {
    // The terminal's own table, read from its sources, so an update of it is noticed here.
    const ranges = [...unicodeV6Source.matchAll(/\[(0x[0-9A-Fa-f]+), (0x[0-9A-Fa-f]+)\]/g)].map((m) => [Number(m[1]), Number(m[2])]);
    expect(ranges.length).toBeGreaterThan(100);
    const missing: string[] = [];
    for (const [a, b] of ranges) for (let c = a; c <= b; c++) if (!isZeroWidth(c)) missing.push(c.toString(16));
    expect(missing).toEqual([]);
    expect(isZeroWidth(0x61)).toBe(false);
    expect(isZeroWidth(0x00ad)).toBe(false);
    expect(isZeroWidth(0x65e5)).toBe(false);
  });
});

describe("OutputGuard in front of the terminal", () => {
  function screen(t: Terminal): string {
    const b = t.buffer.active;
    const lines: string[] = [];
    for (let i = 0; i < b.length; i++) lines.push(b.getLine(i)!.translateToString(true));
    return `${lines.join("\n")}|${b.cursorX},${b.cursorY}`;
  }
  const write = (t: Terminal, d: Uint8Array | string) => new Promise<void>((r) => t.write(d, r));

  it("a hostile count parses at once and leaves the screen the capped count leaves", async () => {
    const size = { cols: 20, rows: 6 };
    for (const f of ["L", "M", "S", "T", "I", "Z"]) {
      const fill = "line1\r\nli\tne2\r\nline3\x1b[2;4r\x1b[3;5HX";
      const hostile = enc(`${fill}\x1b[20000000${f}Y`);
      const capped = `${fill}\x1b[${f === "I" || f === "Z" ? 20 : 6}${f}Y`;
      const a = new Terminal({ ...size, scrollback: 50 });
      const b = new Terminal({ ...size, scrollback: 50 });
      const t0 = performance.now();
      await write(a, run([hostile], size));
      expect(performance.now() - t0).toBeLessThan(1000);
      await write(b, capped);
      expect(screen(a)).toBe(screen(b));
      a.dispose();
      b.dispose();
    }
  });

  // Where the cursor is after a repeat and the X after it: the guarded stream against the
  // terminal alone with the full count. Columns 80 and 81 (wide cells leave the last one of an
  // odd line empty), a wrapped start, lines not wrapping, a scroll region, the cursor below it.
  const repeats: Array<[string, number, string, string]> = [
    ["A, 5000 (80 columns)", 80, "A", `${ESC}[5000bX`],
    ["A from column 37 of line 5", 80, `${ESC}[5;37HA`, `${ESC}[5000bX`],
    ["A, a count of whole lines", 80, "A", `${ESC}[4000bX`],
    ["A, 161 .. 239", 80, "A", `${ESC}[161bX${ESC}[2;3HA${ESC}[239bX`],
    ["wide, 5000, 80 columns", 80, "日", `${ESC}[5000bX`],
    ["wide, 5001, 81 columns from column 2", 81, "a日", `${ESC}[5001bX`],
    ["wide from the next to last column", 81, `${ESC}[1;80H日`, `${ESC}[3000bX`],
    ["marked", 80, `a${mark.repeat(5)}`, `${ESC}[5003bX`],
    ["lines not wrapping", 80, `${ESC}[?7lA`, `${ESC}[5000bX`],
    ["lines wrapping again", 80, `${ESC}[?7l${ESC}[?7hA`, `${ESC}[5000bX`],
    ["within a scroll region", 80, `${ESC}[3;10r${ESC}[4;6HA`, `${ESC}[5000bX`],
    ["below a scroll region", 80, `${ESC}[3;10r${ESC}[20;6HA`, `${ESC}[5000bX`],
    ["insert mode", 80, `${ESC}[4hA`, `${ESC}[5000bX`],
    ["nothing to repeat", 80, "A\r", `${ESC}[5000bX`],
  ];
  it.each(repeats)("a capped repeat leaves the cursor where the full count does: %s", async (_label, cols, before, after) => {
    const size = { cols, rows: 24 };
    const alone = new Terminal({ ...size, scrollback: 0 });
    const guarded = new Terminal({ ...size, scrollback: 0 });
    await write(alone, before + after);
    // Split between the character and the repeat too.
    await write(guarded, run([enc(before), enc(after)], size));
    const at = (t: Terminal) => [t.buffer.active.cursorX, t.buffer.active.cursorY];
    expect(at(guarded)).toEqual(at(alone));
    // The X sits where it would, on the last line.
    const xAt = (t: Terminal) => {
      const line = t.buffer.active.getLine(t.buffer.active.baseY + t.buffer.active.cursorY)!;
      for (let c = 0; c < cols; c++) if (line.getCell(c)!.getChars() === "X") return c;
      return -1;
    };
    expect(xAt(guarded)).toBe(xAt(alone));
    expect(xAt(alone)).toBeGreaterThanOrEqual(0);
    alone.dispose();
    guarded.dispose();
  });

  // One unit printed over and over in one chunk, then a line: the terminal ends as it does
  // alone, titles and all; where the same wipe of the screen comes again with only what it
  // wipes in between, the work handed on stays within a few screens' worth.
  const floods: Array<[string, string, boolean]> = [
    ["reset, text", `${ESC}cx`, true],
    ["reset, lines of text", `${ESC}cab\r\ncd\n\tx`, true],
    ["reset, text with a mark", `${ESC}ca${mark}日`, true],
    ["reset, colours, moves, erases and text", `${ESC}c${ESC}[41;1m${ESC}[5;7Hx${ESC}[2J${ESC}[3J${ESC}[K${ESC}[3Lab${ESC}[m`, true],
    ["home, every line inserted, text", `${ESC}[H${ESC}[24Lx`, true],
    ["a move, every line deleted, text", `${ESC}[5;1H${ESC}[24Mxy`, true],
    ["home, the screen cleared, text", `${ESC}[H${ESC}[2Jx`, true],
    ["home, every line scrolled, text", `${ESC}[H${ESC}[24Tx`, true],
    ["the alignment test, text", `${ESC}#8x`, true],
    ["the alternate screen, text, back", `${ESC}[?1049hx${ESC}[?1049l`, true],
    ["the alternate screen, lines, back", `${ESC}[?1049hx\r\ny\n${ESC}[?1049l`, true],
    ["the alternate screen (1047): its cursor stays", `${ESC}[?1047hx${ESC}[?1047l`, false],
    ["there and back", `${ESC}[?1049h${ESC}[?1049l`, true],
    ["every line scrolled, text: the cursor moves on", `${ESC}[24Sx`, false],
    ["the screen cleared, text: the cursor moves on", `${ESC}[2Jx`, false],
    ["reset, a title", `${ESC}c${ESC}]0;t\x07x`, true],
    ["reset, titles ended by ST, and icon titles", `${ESC}c${ESC}]2;a\x1b\\x${ESC}]1;b\x07`, true],
    ["reset, a title ended by the next escape", `${ESC}c${ESC}]0;t${ESC}[Hx`, false],
    ["reset, a colour set by OSC", `${ESC}c${ESC}]4;1;rgb:ff/00/00\x07x`, false],
    ["reset, a link", `${ESC}c${ESC}]8;;http://x/\x07x`, false],
    ["reset, a bell", `${ESC}cx\x07`, true],
    ["reset, the cursor saved, index, reverse index", `${ESC}c${ESC}7x\r\n${ESC}M${ESC}D${ESC}8y`, true],
    ["reset, a charset", `${ESC}c${ESC}(0q`, false],
    ["text on the normal screen after the switch back", `${ESC}[?1049hx${ESC}[?1049ly`, false],
    ["a colour before the switch back", `${ESC}[?1049hx${ESC}[41m${ESC}[?1049l`, false],
    ["text that reaches the bottom line after the wipe", `${ESC}[20;1H${ESC}[24L${"y".repeat(400)}`, false],
    ["a colour: the erase takes it", `${ESC}[H${ESC}[2J${ESC}[4${"1"}mx${ESC}[m`, false],
    ["within a scroll region", `${ESC}[3;20r${ESC}[H${ESC}[24Lx`, false],
    ["lines that scroll in a region", `${ESC}[3;20r${ESC}[H${ESC}[24S\n\nx`, false],
  ];
  it.each(floods)("a flood of one unit leaves the screen the terminal alone leaves: %s", async (_label, unit, bounded) => {
    const size = { cols: 80, rows: 24 };
    const input = `${"0123456789\r\n".repeat(30)}${unit.repeat(3000)}\r\nEND`;
    const alone = new Terminal({ ...size, scrollback: 100 });
    const guarded = new Terminal({ ...size, scrollback: 100 });
    const titles = (t: Terminal) => {
      const seen: string[] = [];
      t.onTitleChange((title) => seen.push(title));
      return seen;
    };
    const [aloneTitles, guardedTitles] = [titles(alone), titles(guarded)];
    await write(alone, input);
    const pieces = new OutputGuard(() => size).pieces(enc(input));
    for (const p of pieces) await write(guarded, p.bytes);
    const view = (t: Terminal) => `${screen(t)}|${t.buffer.active.type}`;
    expect(view(guarded)).toBe(view(alone));
    expect(guardedTitles).toEqual(aloneTitles);
    const cost = pieces.reduce((n, p) => n + p.cost, 0);
    if (bounded) expect(cost).toBeLessThan(COALESCE_AFTER + 4 * PIECE_COST);
    alone.dispose();
    guarded.dispose();
  }, 30_000);

  it("real programs' screens look as they do alone, once and a few hundred times in one chunk", async () => {
    const size = { cols: 80, rows: 24 };
    for (const [name, text] of Object.entries(PROGRAM_OUTPUT)) {
      const output = enc(text);
      // Once: every byte as it came.
      expect(dec(new OutputGuard(() => size).filter(output)), name).toBe(text);
      const flood = enc(`$ \x1b[H\x1b[2J\x1b[3J${Array.from({ length: 300 }, (_, k) => `${text}run ${k}\r\n`).join("")}`);
      const alone = new Terminal({ ...size, scrollback: 100 });
      const guarded = new Terminal({ ...size, scrollback: 100 });
      await write(alone, flood);
      for (const p of new OutputGuard(() => size).pieces(flood)) await write(guarded, p.bytes);
      const view = (t: Terminal) => `${screen(t)}|${t.buffer.active.type}`;
      expect(view(guarded), name).toBe(view(alone));
      alone.dispose();
      guarded.dispose();
    }
  }, 30_000);

  it("a cell keeps at most the bound of marks", async () => {
    const t = new Terminal({ cols: 20, rows: 4 });
    await write(t, run([enc(`a${mark.repeat(100000)}b`)]));
    const line = t.buffer.active.getLine(0)!;
    expect(line.getCell(0)!.getChars()).toBe(`a${mark.repeat(MAX_MARKS)}`);
    expect(line.getCell(1)!.getChars()).toBe("b");
    t.dispose();
  });
});

describe("plain text", () => {
  // text, its line feeds and those after its first return, or null when it is not plain text
  test.each([
    ["ab\r\ncd\n", [2, 2]],
    ["\n\nx\r\n", [3, 1]],
    ["tab\there é 日本 👍 e\u0301", [0, -1]],
    ["", [0, -1]],
    ["a\x1b[m", [0, -1]],
    ["x\x1b[1;31mred\x1b[0m\x1b[K\r\n", [1, 1]],
    ["\x1b[?25l", null],
    ["\x1b[2J", null],
    ["\x1b[1 q", null],
    ["\x1b[31", null],
    ["\x1b(0", null],
    ["bell\x07", null],
    ["back\x08", null],
    ["del\x7f", null],
    ["vt\x0b", null],
    [`c1 ${CSI8}2J`, null],
    ["\ufeff", null],
  ] as const)("%j", (text, expected) => {
    const lines = plainLines(enc(text));
    expect(lines && [lines.feeds, lines.afterReturn]).toEqual(expected);
  });

  // text, the attribute changes that still count at its end, whether they start with a reset
  test.each([
    ["\x1b[31ma\x1b[0mb\x1b[1mc\x1b[K", "\x1b[0m\x1b[1m", true],
    ["\x1b[31ma\x1b[4mb", "\x1b[31m\x1b[4m", false],
    ["\x1b[1m\x1b[;4m", "\x1b[;4m", true],
    ["\x1b[1m\x1b[00;4m", "\x1b[00;4m", true],
    ["\x1b[1m\x1b[0:3m", "\x1b[1m\x1b[0:3m", false],
    ["\x1b[m", "\x1b[m", true],
  ] as const)("attributes of %j", (text, kept, resets) => {
    const lines = plainLines(enc(text))!;
    expect(dec(lines.attributes!)).toBe(kept);
    expect(lines.resets).toBe(resets);
  });

  test("attribute changes keep only each one's last place", () => {
    expect(dec(lastChanges([enc("\x1b[31m\x1b[1m"), enc("\x1b[4:3m\x1b[31m")]))).toBe("\x1b[1m\x1b[4:3m\x1b[31m");
    expect(dec(plainLines(enc("\x1b[31ma\x1b[32mb\x1b[31mc\x1b[32m"))!.attributes!)).toBe("\x1b[31m\x1b[32m");
  });

  test("bytes that are not whole characters are not plain text", () => {
    expect(plainLines(new Uint8Array([0x61, 0xe6, 0x97]))).toBeNull();
    expect(plainLines(new Uint8Array([0x61, 0x9b, 0x32, 0x4a]))).toBeNull();
    expect(plainLines(new Uint8Array([0xc0, 0x8d]))).toBeNull();
  });

  test("a piece is plain text only where the terminal's parser starts it in its ground state", () => {
    const guard = new OutputGuard(() => SIZE);
    const kinds = (chunk: string) => guard.pieces(enc(chunk)).map((p) => (p.lines ? `${p.lines.feeds}/${p.lines.afterReturn}` : "-"));
    expect(kinds("one\r\ntwo\r\n")).toEqual(["2/2"]);
    // Inside a title and a character split between chunks.
    expect(kinds("\x1b]0;ti")).toEqual(["-"]);
    expect(kinds("tle\r\n")).toEqual(["-"]);
    expect(kinds("\x07")).toEqual(["-"]);
    // A short sequence a chunk ends inside of goes out whole with the next chunk.
    expect(kinds("\x1b[3")).toEqual([]);
    expect(guard.holds()).toBe(true);
    expect(kinds("1mred\r\n")).toEqual(["1/1"]);
    expect(kinds("\x1b[?25")).toEqual([]);
    expect(kinds("lhidden\r\n")).toEqual(["-"]);
    expect(kinds("after\r\n")).toEqual(["1/1"]);
    // The first byte of a character waits for the rest, which starts the next piece.
    expect(guard.pieces(new Uint8Array([0x61, 0xe6])).map((p) => p.lines)).toEqual([{ feeds: 0, afterReturn: -1 }]);
    expect(guard.pieces(new Uint8Array([0x97, 0xa5, 0x0d, 0x0a])).map((p) => p.lines)).toEqual([{ feeds: 1, afterReturn: 1 }]);
    // A long run of text is cut into pieces, each plain text.
    const long = kinds("y\r\n".repeat(20000));
    expect(long.length).toBeGreaterThan(2);
    expect(long.every((k) => k !== "-")).toBe(true);
  });
});

