// Random output streams through the guard, cut into random chunks. Streams built from whole
// pieces (text, marks, sequences with any count, titles, controls) come out exactly as a
// separate model of the guard says, and leave the terminal's screen as the same stream with
// every count already capped does. Streams of random bytes mixed with hostile pieces come out
// the same however they are cut, pass a second time unchanged, and parse at once.
import { Terminal } from "@xterm/xterm";
import { MAX_MARKS } from "./outputGuard";
import { guardChunks } from "../testing/guardChunks";

/** A small seeded generator, so a failure repeats. */
function random(seed: number) {
  let s = seed >>> 0;
  return (n: number) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s % n;
  };
}

const SIZE = { cols: 20, rows: 6 };
const CAPS: Record<string, number> = { L: 6, M: 6, S: 6, T: 6, I: 20, Z: 20, b: 120 };
const FINALS = [..."LMSTIZb", ..."ABCDEF@PXHJKmd`ae"];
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
      const next = random(seed);
      const s = wholePieces(next);
      const bytes = enc(s.input);
      const out = new TextDecoder().decode(through(cut(next, bytes)));
      expect(out, `seed ${seed}`).toBe(s.expected);
    }
  });

  it("the guarded stream leaves the screen the capped stream leaves", async () => {
    for (let seed = 1000; seed < 1060; seed++) {
      const next = random(seed);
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
      const next = random(seed);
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
});
