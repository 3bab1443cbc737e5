// Random output streams through the guard, cut into random chunks. Streams built from whole
// pieces (text, marks, sequences with any count, titles, controls) come out exactly as a
// separate model of the guard says, and leave the terminal's screen as the same stream with
// every count already capped does. Streams of random bytes mixed with hostile pieces come out
// the same however they are cut, pass a second time unchanged, and parse at once.
import { Terminal } from "@xterm/xterm";
import { COSTS, MAX_MARKS, OutputGuard, PIECE_COST } from "./outputGuard";
import { guardChunks } from "../testing/guardChunks";
import { seededRandom } from "../testing/seededRandom";

const SIZE = { cols: 20, rows: 6 };
// The counts the model caps (a repeat's cap depends on the cursor: its own property below).
const CAPS: Record<string, number> = { L: 6, M: 6, S: 6, T: 6, I: 20, Z: 20 };
const FINALS = [..."LMSTIZ", ..."ABCDEF@PXHKmd`ae"];
const COUNTS = ["", "0", "1", "3", "6", "7", "20", "21", "120", "121", "65535", "2147483647", "99999999999"];
const TEXTS = ["hello", "日本", "é", " ", "x\r\n", "\t", "👍", "ab\x08", "\r"];
const MARKS = ["\u0301", "\u200b", "\u0308", "\u20dd"];
const OTHERS = ["\x1b7", "\x1b8", "\x1bM", "\n", "\x1b[c", "\x1b[2;5r", "\x1b[r", "\x1b[?6h", "\x1b[?6l", "\x1b[4h", "\x1b[4l"];

const enc = (s: string) => new TextEncoder().encode(s);

interface Stream {
  input: string;
  /** What the guard should hand on. */
  expected: string;
  /** The same stream with every count already within the screen. */
  capped: string;
}

function wholePieces(next: (n: number) => number): Stream {
  let input = "";
  let expected = "";
  let capped = "";
  let run = 0;
  for (let p = 40 + next(40); p > 0; p--) {
    const kind = next(6);
    if (kind === 0) {
      const t = TEXTS[next(TEXTS.length)];
      input += t;
      expected += t;
      capped += t;
      if (/[^\t\r\n\x08]/.test(t)) run = 0;
    } else if (kind === 1) {
      const m = MARKS[next(MARKS.length)];
      const k = 1 + next(40);
      const kept = Math.max(0, Math.min(k, MAX_MARKS - run));
      run += kept;
      input += m.repeat(k);
      expected += m.repeat(kept);
      capped += m.repeat(kept);
    } else if (kind <= 3) {
      const final = FINALS[next(FINALS.length)];
      const count = COUNTS[next(COUNTS.length)];
      const prefix = next(6) === 0 ? "?" : "";
      const inter = next(8) === 0 ? " " : "";
      const more = next(4) === 0 ? ";5" : "";
      const intro = next(5) === 0 ? "\u009b" : "\x1b[";
      const cap = CAPS[final];
      const body = `${intro}${prefix}${count}${more}${inter}`;
      input += body + final;
      if (cap !== undefined && !prefix && !inter && count !== "" && Number(count) > cap) {
        expected += `${body}\x1b[${cap}${final}`;
        capped += `${intro}${prefix}${cap}${more}${inter}${final}`;
      } else {
        expected += body + final;
        capped += body + final;
      }
    } else if (kind === 4) {
      const title = `\x1b]0;t${next(2) ? MARKS[0].repeat(40) : "[99999L"}${next(2) ? "\x07" : "\x1b\\"}`;
      input += title;
      expected += title;
      capped += title;
    } else {
      const o = OTHERS[next(OTHERS.length)];
      input += o;
      expected += o;
      capped += o;
    }
  }
  return { input, expected, capped };
}

function cut(next: (n: number) => number, bytes: Uint8Array): Uint8Array[] {
  const chunks: Uint8Array[] = [];
  let at = 0;
  while (at < bytes.length) {
    const n = next(3) === 0 ? 1 + next(4) : 1 + next(64);
    chunks.push(bytes.subarray(at, at + n));
    at += n;
  }
  return chunks;
}

const through = (chunks: Uint8Array[]): Uint8Array => guardChunks(chunks, SIZE);

function screen(t: Terminal): string {
  const b = t.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < b.length; i++) lines.push(b.getLine(i)!.translateToString(true));
  return `${lines.join("\n")}|${b.cursorX},${b.cursorY}`;
}
const write = (t: Terminal, d: Uint8Array | string) => new Promise<void>((r) => t.write(d, r));

describe("OutputGuard fuzz", () => {
  it("whole pieces come out as the model says, however they are cut", () => {
    for (let seed = 1; seed <= 400; seed++) {
      const next = seededRandom(seed);
      const s = wholePieces(next);
      const bytes = enc(s.input);
      const out = new TextDecoder().decode(through(cut(next, bytes)));
      expect(out, `seed ${seed}`).toBe(s.expected);
    }
  });

  it("the guarded stream leaves the screen the capped stream leaves", async () => {
    for (let seed = 1000; seed < 1060; seed++) {
      const next = seededRandom(seed);
      const s = wholePieces(next);
      const a = new Terminal({ ...SIZE, scrollback: 30 });
      const b = new Terminal({ ...SIZE, scrollback: 30 });
      await write(a, through(cut(next, enc(s.input))));
      await write(b, s.capped);
      expect(screen(a), `seed ${seed}`).toBe(screen(b));
      a.dispose();
      b.dispose();
    }
  });

  it("random bytes with hostile pieces: the same however cut, unchanged a second time, parsed at once", async () => {
    const hostile = ["\x1b[2147483647L", "\u009b2147483647T", "A\x1b[2147483647b", "\x1b[99999999999Z", "a", "\u0301".repeat(50), "\x1b[", "\x1b", "\u009b", "9999999"];
    for (let seed = 5000; seed < 5080; seed++) {
      const next = seededRandom(seed);
      const parts: number[] = [];
      for (let p = 200 + next(200); p > 0; p--) {
        if (next(3) === 0) parts.push(...enc(hostile[next(hostile.length)]));
        else parts.push(next(4) === 0 ? next(256) : 0x18 + next(0x70));
      }
      const bytes = new Uint8Array(parts);
      const whole = through([bytes]);
      expect([...through(cut(next, bytes))], `seed ${seed}`).toEqual([...whole]);
      expect([...through(cut(next, whole))], `seed ${seed}`).toEqual([...whole]);
      const t = new Terminal({ ...SIZE, scrollback: 30, logLevel: "off" });
      const t0 = performance.now();
      await write(t, whole);
      expect(performance.now() - t0, `seed ${seed}`).toBeLessThan(2000);
      t.dispose();
    }
  });

  it("ordinary text passes unchanged, in pieces that cost their size", () => {
    const words = ["hello ", "日本語", "é", "👩‍👩‍👧", "\r\n", "\t", "x\u0301", "$ ls -l\r\n", "\x07", "\b"];
    for (let seed = 7000; seed < 7040; seed++) {
      const next = seededRandom(seed);
      let text = "";
      while (text.length < 50_000) text += words[next(words.length)];
      const bytes = enc(text);
      const guard = new OutputGuard(() => SIZE);
      const pieces = cut(next, bytes).flatMap((c) => guard.pieces(c));
      expect(new TextDecoder().decode(joinAll(pieces.map((p) => p.bytes))), `seed ${seed}`).toBe(text);
      for (const p of pieces) expect(p.cost, `seed ${seed}`).toBe(p.bytes.length);
    }
  });

  it("random bytes with costly sequences: pieces in order, never empty, each within the bound", () => {
    const costly = [
      "\x1b#8", "\x1b[2J", "\x1b[99999S", "\x1b[H\x1b[99999L", "\x1b[?1049h\x1b[?1049l", "\u009b2147483647L", "\x1bc",
      `a${"\u0301".repeat(40)}\x1b[99999b`, "A\x1b[2147483647b", "\x1b[3;5r", "\n", "\x1bM", "\x1b[99'}", "\x1b[?7l", "\x1b[?7h",
    ];
    // The most one sequence may cost alone: a full reset, or a repeat of a marked cell.
    const single = Math.max(COSTS.reset(SIZE.cols, SIZE.rows), 2 * SIZE.cols * COSTS.repeatedCell(MAX_MARKS));
    for (let seed = 9000; seed < 9100; seed++) {
      const next = seededRandom(seed);
      const parts: number[] = [];
      for (let p = 500 + next(2000); p > 0; p--) {
        if (next(2) === 0) parts.push(...enc(costly[next(costly.length)]));
        else parts.push(next(4) === 0 ? next(256) : 0x18 + next(0x70));
      }
      const bytes = new Uint8Array(parts);
      const guard = new OutputGuard(() => SIZE);
      const chunks = cut(next, bytes);
      const pieces = chunks.flatMap((c) => guard.pieces(c));
      expect([...joinAll(pieces.map((p) => p.bytes))], `seed ${seed}`).toEqual([...through(chunks)]);
      for (const p of pieces) {
        expect(p.bytes.length, `seed ${seed}`).toBeGreaterThan(0);
        expect(p.cost, `seed ${seed}`).toBeGreaterThanOrEqual(p.bytes.length);
        expect(p.cost, `seed ${seed}`).toBeLessThanOrEqual(PIECE_COST + single);
      }
    }
  }, 60_000);

  it("a capped repeat leaves the cursor where the full count does, from anywhere", async () => {
    const chars = ["A", "日", `e${MARKS[0]}`, "q"];
    for (let seed = 11000; seed < 11150; seed++) {
      const next = seededRandom(seed);
      const cols = 10 + next(15);
      const size = { cols, rows: 6 };
      const ch = chars[next(chars.length)];
      const wide = ch === "日" ? 2 : 1;
      // Anywhere but where the character itself would end in the last column: a repeat of a
      // character there is the one case the cap moves one column (see the report).
      const col = 1 + next(cols - 1 - wide);
      const setup = [next(3) === 0 ? "\x1b[?7l" : "", next(3) === 0 ? "\x1b[2;4r" : "", next(4) === 0 ? "\x1b(0" : ""].join("");
      const text = `${setup}\x1b[${1 + next(6)};${col}H${ch}\x1b[${1 + next(2000)}bX`;
      const alone = new Terminal({ ...size, scrollback: 0 });
      const guarded = new Terminal({ ...size, scrollback: 0 });
      await write(alone, text);
      await write(guarded, guardChunks(cut(next, enc(text)), size));
      const at = (t: Terminal) => [t.buffer.active.cursorX, t.buffer.active.cursorY];
      expect(at(guarded), `seed ${seed}: ${JSON.stringify(text)}`).toEqual(at(alone));
      alone.dispose();
      guarded.dispose();
    }
  });

  it("sequences dropped as repeats of themselves leave the screen as the terminal alone does", async () => {
    // Counts of the screen's rows exactly: no cap, only the drops differ.
    const ops = ["\x1b[H", "\x1b[3;1H", "\x1b[2;5H", "\x1b[6L", "\x1b[6M", "\x1b[6S", "\x1b[6T", "\x1b[2J", "\x1b#8", "\x1bc", "\x1b[3;5r", "x", "\x1b[?1049h", "\x1b[?1049l"];
    for (let seed = 13000; seed < 13200; seed++) {
      const next = seededRandom(seed);
      let text = "line\r\nline\r\nli";
      // Runs of one or two sequences, repeated.
      for (let r = 3 + next(6); r > 0; r--) {
        const unit = ops[next(ops.length)] + (next(2) ? ops[next(ops.length)] : "");
        text += unit.repeat(1 + next(4));
      }
      text += "Y";
      const alone = new Terminal({ ...SIZE, scrollback: 10 });
      const guarded = new Terminal({ ...SIZE, scrollback: 10 });
      await write(alone, text);
      await write(guarded, guardChunks(cut(next, enc(text)), SIZE));
      const view = (t: Terminal) => {
        const b = t.buffer.active;
        const lines: string[] = [];
        for (let y = 0; y < SIZE.rows; y++) lines.push(b.getLine(b.baseY + y)!.translateToString(true));
        return `${lines.join("\n")}|${b.cursorX},${b.cursorY}|${b.type}`;
      };
      expect(view(guarded), `seed ${seed}: ${JSON.stringify(text)}`).toBe(view(alone));
      alone.dispose();
      guarded.dispose();
    }
  });

  it("floods of wipes with text between leave the terminal as it alone does, titles and all", async () => {
    // Counts of the screen's rows exactly, so only the coalescing differs; a unit is printed
    // hundreds of times, in chunks large enough to pass the budget.
    const size = { cols: 40, rows: 12 };
    const wipes = ["\x1bc", "\x1b#8", "\x1b[H\x1b[12L", "\x1b[2;1H\x1b[12M", "\x1b[H\x1b[2J", "\x1b[3;4H\x1b[12S", "\x1b[12T", "\x1b[2J"];
    const between = ["x", "ab", "日", `e${MARKS[0]}`, "x\r\n", "\t", "y".repeat(30), "\x1b[41mz\x1b[5;9H\x1b[K", "\x1b[3J", "\x07", "\x1b7x\x1b8\x1bM", "\x1b]0;t\x07", "\x1b]2;u\x1b\\", "\x1b]8;;l\x07", "\x1b]0;v\x1b[H", "\x1b[41m", "\x1b[m", "\x1b[H", "\x1b[3;4H", "\x1b[2;5r", "\x1b[r", "\x1b[?7l", "\x1b[?7h", "\x1b[?6h", "\x1b[?6l", "\x1b[4h", "\x1b7", "\x1b8", ""];
    const screens = ["\x1b[?1049h", "\x1b[?1049l", "\x1b[?1047h", "\x1b[?1047l", "\x1b[?47h", "\x1b[?47l", "\x1b[?1049h\x1b[?1049l"];
    const pick = <T,>(next: (n: number) => number, list: T[]) => list[next(list.length)];
    let coalesced = 0;
    for (let seed = 15000; seed < 15120; seed++) {
      const next = seededRandom(seed);
      let text = "line\r\nline\r\nli";
      for (let r = 1 + next(3); r > 0; r--) {
        // A wipe and text it wipes again, a switch of screens there and back with text between,
        // or anything among them.
        const clean = pick(next, between.slice(0, 13));
        const form = next(5);
        let unit = form <= 1 ? pick(next, wipes) + clean : form === 2 ? `\x1b[?${pick(next, ["1049", "1047", "47"])}h${clean}\x1b[?${pick(next, ["1049", "1047", "47"])}l` : "";
        for (let k = form <= 2 ? next(3) >> 1 : 1 + next(4); k > 0; k--) {
          const kind = next(4);
          unit += kind === 0 ? pick(next, wipes) : kind === 1 ? pick(next, screens) : pick(next, between);
        }
        text += unit.repeat(200 + next(600));
      }
      text += "Y";
      const bytes = enc(text);
      // Two to four chunks, cut anywhere.
      const cuts = [0, ...Array.from({ length: 1 + next(3) }, () => next(bytes.length)).sort((a, b) => a - b), bytes.length];
      const chunks = cuts.slice(1).map((end, k) => bytes.subarray(cuts[k], end));
      const alone = new Terminal({ ...size, scrollback: 10 });
      const guarded = new Terminal({ ...size, scrollback: 10 });
      const titles = (t: Terminal) => {
        const seen: string[] = [];
        t.onTitleChange((title) => seen.push(title));
        return seen;
      };
      const [aloneTitles, guardedTitles] = [titles(alone), titles(guarded)];
      await write(alone, text);
      const out = guardChunks(chunks, size);
      if (out.length < bytes.length * 0.8) coalesced++;
      await write(guarded, out);
      const view = (t: Terminal) => `${screen(t)}|${t.buffer.active.type}`;
      expect(view(guarded), `seed ${seed}: ${JSON.stringify(text.slice(0, 300))}`).toBe(view(alone));
      expect(guardedTitles, `seed ${seed}`).toEqual(aloneTitles);
      alone.dispose();
      guarded.dispose();
    }
    // Many streams pass the budget and lose most of their wipes.
    expect(coalesced).toBeGreaterThanOrEqual(10);
  }, 120_000);
});

function joinAll(parts: Uint8Array[]): Uint8Array {
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return all;
}
