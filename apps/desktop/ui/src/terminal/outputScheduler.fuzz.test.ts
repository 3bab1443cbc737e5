// Random output streams (floods of plain lines of every shape between modes, margins, colours,
// screen switches and resets), cut into random chunks, through the guard and the scheduler into
// a real terminal, which skips plain text that what follows pushes out: the terminal must end
// exactly as one handed every byte, cell by cell on both screens, with the cursor and the
// scrollback where they were; and on the floods a good part of the text must have been skipped.
import { Terminal, type IBuffer } from "@xterm/xterm";
import { OutputGuard } from "./outputGuard";
import { OutputScheduler } from "./outputScheduler";
import { linesToForget } from "./linesToForget";
import { seededRandom } from "../testing/seededRandom";

const SIZE = { cols: 20, rows: 5 };
const SCROLLBACK = 30;
const CHARS = ["a", "b", "x", " ", "\t", "日", "é", "e\u0301", "👍", "0", "-"];
// Colours and erases within a line, which skipped text hands on in its place.
const LINE_SEQUENCES = ["\x1b[31m", "\x1b[0m", "\x1b[m", "\x1b[1;44m", "\x1b[;4m", "\x1b[38;5;200m", "\x1b[4:3m", "\x1b[58;2;1;2;3m", "\x1b[7m", "\x1b[K", "\x1b[1K", "\x1b[2K"];
const ENDS = ["\r\n", "\r\n", "\r\n", "\n", "\r", "", "\n\r"];
const SEQUENCES = [
  "\x1b[31m", "\x1b[44m", "\x1b[0m", "\x1b[1;7m", // colours: lines scroll in with the background
  "\x1b[2;4r", "\x1b[r", "\x1b[1;3r", // scroll regions
  "\x1b[3;5H", "\x1b[5;1H", "\x1b[H", "\x1b7", "\x1b8", // cursor moves
  "\x1b[?1049h", "\x1b[?1049l", "\x1b[?47h", "\x1b[?47l", // screen switches
  "\x1b[?7l", "\x1b[?7h", "\x1b[4h", "\x1b[4l", "\x1b[20h", "\x1b[20l", "\x1b[?6h", "\x1b[?6l", // modes
  "\x1b[2J", "\x1b[3J", "\x1b[K", "\x1bc", "\x1b[!p", "\x1b[5X", "\x1bM", "\x1bD", // erases, resets
  "\x1b]0;title\x07", "\x07", "\x08", "\x0b", "\x1b[3g", "\x1bH", "\x1b(0", "\x1b(B", "\x0e", "\x0f", // the rest
];

function stream(next: (n: number) => number): string {
  let out = "";
  for (let part = 3 + next(8); part > 0; part--) {
    if (next(3) > 0) {
      // A flood: from a few lines to many screens of them.
      const lines = next(4) === 0 ? next(8) : next(2) === 0 ? 20 + next(200) : 1000 + next(3000);
      const width = next(3) === 0 ? 45 : 12;
      for (let l = 0; l < lines; l++) {
        const coloured = next(3) === 0;
        for (let c = next(width); c > 0; c--) out += coloured && next(4) === 0 ? LINE_SEQUENCES[next(LINE_SEQUENCES.length)] : CHARS[next(CHARS.length)];
        out += next(10) === 0 ? ENDS[next(ENDS.length)] : "\r\n";
      }
    } else {
      // A scroll region with the cursor below it, where text overlays the last row.
      if (next(4) === 0) out += `\x1b[1;${1 + next(4)}r\x1b[${2 + next(4)};1H`;
      for (let s = 1 + next(4); s > 0; s--) out += SEQUENCES[next(SEQUENCES.length)];
    }
  }
  return out;
}

function chunks(bytes: Uint8Array, next: (n: number) => number): Uint8Array[] {
  const out: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; ) {
    const len = 1 + next(next(4) === 0 ? 12 : next(2) === 0 ? 400 : 8000);
    out.push(bytes.subarray(at, at + len));
    at += len;
  }
  return out;
}

function snapshotOf(buffer: IBuffer): string[] {
  const rows: string[] = [`type ${buffer.type} cursor ${buffer.cursorX},${buffer.cursorY} base ${buffer.baseY} view ${buffer.viewportY} length ${buffer.length}`];
  for (let y = 0; y < buffer.length; y++) {
    const line = buffer.getLine(y)!;
    let row = line.isWrapped ? "+" : "|";
    for (let x = 0; x < SIZE.cols; x++) {
      const cell = line.getCell(x)!;
      row += `${cell.getChars() || "·"}${cell.getWidth()}:${cell.getFgColorMode()}/${cell.getFgColor()}:${cell.getBgColorMode()}/${cell.getBgColor()}:${cell.isBold()}${cell.isInverse()}${cell.isUnderline()}${cell.isItalic()} `;
    }
    rows.push(row);
  }
  return rows;
}

function snapshot(term: Terminal): string[] {
  return [...snapshotOf(term.buffer.normal), "--", ...snapshotOf(term.buffer.alternate), `active ${term.buffer.active.type}`];
}

const written = (term: Terminal, data: Uint8Array) => new Promise<void>((done) => term.write(data, done));

/**
 * `parts` through the guard straight into a terminal, and through the guard and the scheduler
 * into another: their snapshots, and how many bytes the scheduler never handed on.
 */
async function throughBoth(parts: Uint8Array[]): Promise<{ whole: string[]; skipping: string[]; skipped: number }> {
  const whole = new Terminal({ ...SIZE, scrollback: SCROLLBACK, allowProposedApi: true });
  const wholeGuard = new OutputGuard(() => SIZE);
  for (const part of parts) for (const p of wholeGuard.pieces(part)) await written(whole, p.bytes);

  const term = new Terminal({ ...SIZE, scrollback: SCROLLBACK, allowProposedApi: true });
  let handed = 0;
  const feed = new OutputScheduler().feed(
    {
      write: (data, parsed) => {
        handed += data.length;
        term.write(data, parsed);
      },
      linesToForget: () => linesToForget(term),
    },
    () => 0,
  );
  const guard = new OutputGuard(() => SIZE);
  const done: Promise<void>[] = [];
  let total = 0;
  for (const part of parts) {
    for (const p of guard.pieces(part)) {
      total += p.bytes.length;
      done.push(feed.write(p.bytes, p.cost, p.lines));
    }
  }
  await Promise.all(done);
  const result = { whole: snapshot(whole), skipping: snapshot(term), skipped: total - handed };
  whole.dispose();
  term.dispose();
  return result;
}

const enc = (s: string) => new TextEncoder().encode(s);
const lines = (count: number, text: (i: number) => string, end = "\r\n") => Array.from({ length: count }, (_, i) => text(i) + end).join("");
// Enough output before a case that the terminal holds all it may while the case waits its turn.
const BEFORE = lines(4000, (i) => `before ${i}`);

describe("skipping plain text that is pushed out", () => {
  test("leaves the terminal exactly as every byte would, and skips part of the floods", async () => {
    let skipped = 0;
    let total = 0;
    for (let seed = 1; seed <= 200; seed++) {
      const next = seededRandom(seed);
      const bytes = enc(stream(next));
      const r = await throughBoth(chunks(bytes, next));
      expect(r.skipping, `seed ${seed}`).toEqual(r.whole);
      skipped += r.skipped;
      total += bytes.length;
    }
    expect(skipped / total).toBeGreaterThan(0.03);
  }, 120_000);

  test.each([
    // Below a scroll region the cursor stays on the last row, and each line overlays it.
    ["long lines, then short ones, below a scroll region", `\x1b[1;3r\x1b[5;1H${lines(3000, () => "L".repeat(19))}${lines(3000, () => "s")}`, false],
    ["the same in a region of the whole screen", `\x1b[1;5r\x1b[5;1H${lines(3000, () => "L".repeat(19))}${lines(3000, () => "s")}`, true],
    // Lines scroll in with the background colour; every row is one of them.
    ["a background colour", `\x1b[44m${lines(6000, (i) => `blue ${i}`)}\x1b[0m${lines(3, () => "end")}`, true],
    // Line feeds alone keep the column: the text goes down in steps until a carriage return.
    ["line feeds without returns", `${lines(6000, (i) => "abc".repeat(i % 4), "\n")}\r${lines(6000, (i) => "cd".repeat(i % 3), "\n")}`, true],
    // Colours and erases within the lines: those that still count go on in place of the text.
    ["coloured lines, each reset", lines(6000, (i) => `\x1b[1;3${i % 8}mline\x1b[0m ${i}\x1b[K`), true],
    ["coloured lines, never reset", `${lines(3000, (i) => `\x1b[3${i % 8}mline ${i}`)}${lines(3000, (i) => `\x1b[44m\x1b[4:3mline ${i}\x1b[K`)}`, true],
    // Wide characters and marks wrap the same wherever they start.
    ["wide characters wrapping", lines(6000, (i) => "日本".repeat(i % 13) + "e\u0301"), true],
  ])("%s", async (_name, text, skips) => {
    const cut = (bytes: Uint8Array) => Array.from({ length: Math.ceil(bytes.length / 97) }, (_, k) => bytes.subarray(k * 97, k * 97 + 97));
    const r = await throughBoth(cut(enc(BEFORE + text)));
    expect(r.skipping).toEqual(r.whole);
    expect(r.skipped > 0).toBe(true);
    // What a case skips, besides the output before it.
    const before = await throughBoth(cut(enc(BEFORE)));
    expect(r.skipped > before.skipped + 1000).toBe(skips);
  }, 60_000);
});
