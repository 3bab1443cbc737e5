// The terminal benchmark's hostile table: output built to hold the page (sequences of a few bytes
// that each write, clear, scroll or switch the whole screen, alone or with a letter between, and repeats of a letter, with and
// without combining marks), printed by `cat` from a local shell and over SSH into the real
// window. Each row: the page's longest block while it runs, the time from the command's Enter to
// the page's parse of the line printed after it, and the web process's growth over its size
// before. Targets: longest block <= 250 ms, the line after <= 2 s, growth <= 100 MB.
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { rssKiB } from "../../tests/e2e/lib/harness.mjs";
import { ENTER, find } from "../../tests/e2e/lib/page.mjs";
import { startPageBlocks, stopPageBlocks } from "../../tests/e2e/lib/pageBlocks.mjs";
import { terminalTail } from "../../tests/e2e/lib/roundTrips.mjs";
import { sleep, waitFor } from "../../tests/e2e/lib/wait.mjs";

const ESC = "\x1b";
const BIG = "2147483647";
const KiB = 1024;
const TARGETS = { block: 250, lineAfter: 2000, webGrowth: 100 };
const load = () => loadavg().map((l) => l.toFixed(2)).join(" ");

// A letter with 32 combining marks, then a repeat of it.
const marked = (count) => `a${"\u0301".repeat(32)}${ESC}[${count}b`;
const fill = (unit, bytes) => unit.repeat(Math.floor(bytes / Buffer.byteLength(unit)));

// name, the bytes the program prints
export const HOSTILE_PAYLOADS = [
  ["marked repeats x50", marked(99999).repeat(50)],
  ["marked repeats x200 after max", marked(BIG) + marked(99999).repeat(200)],
  ["marked repeats x2000", marked(99999).repeat(2000)],
  ["A repeat x20000", `A${ESC}[99999b`.repeat(20_000)],
  ...[
    ["ESC#8", `${ESC}#8`],
    ["ESC[2J", `${ESC}[2J`],
    ["ESC[99999S", `${ESC}[99999S`],
    ["ESC[H ESC[99999L", `${ESC}[H${ESC}[99999L`],
    ["ESC[?1049h/l", `${ESC}[?1049h${ESC}[?1049l`],
    ["8-bit CSI max L", `\u009b${BIG}L`],
    // The same with a letter between, which each of them wipes again.
    ["ESC c x", `${ESC}cx`],
    ["ESC c title x BEL", `${ESC}c${ESC}]0;t\x07x\x07`],
    ["ESC[H ESC[99999L x", `${ESC}[H${ESC}[99999Lx`],
    ["ESC[?1049h x ESC[?1049l", `${ESC}[?1049hx${ESC}[?1049l`],
    ["ESC[99999S x", `${ESC}[99999Sx`],
    ["ESC[2J x", `${ESC}[2Jx`],
  ].flatMap(([name, unit]) => [16, 64].map((k) => [`${name} ${k} KiB`, fill(unit, k * KiB)])),
];

// One payload in the terminal of session `id`: typed, echoed, then timed from its Enter.
async function runOne(app, id, webPid, file, marker) {
  const input = await find(app, `[data-session-id="${id}"] textarea`);
  // The cursor goes to the last line first: some payloads leave it at the top.
  await app.wd.sendKeys(input, `cat '${file}'; printf '\\033[999;1H\\n%s-%s\\n' ${marker} $((6*7))`);
  await waitFor("the command's echo", async () => (await terminalTail(app, id, 3)).join("").includes(`${marker} $((6*7))`));
  await sleep(300);
  const idle = rssKiB(webPid);
  let peak = idle;
  const sampler = setInterval(() => (peak = Math.max(peak, rssKiB(webPid))), 100);
  await app.eval((sid, m) => window.ostrelAutomation.watchLine(sid, m), id, `${marker}-42`);
  await startPageBlocks(app);
  const t0 = Date.now();
  await app.wd.sendKeys(input, ENTER);
  const end = await waitFor("the line after the payload", () => app.eval((sid) => window.ostrelAutomation.lineSeenAt(sid), id), 120_000);
  const block = await stopPageBlocks(app);
  clearInterval(sampler);
  peak = Math.max(peak, rssKiB(webPid));
  return { lineAfter: end - t0, block, webGrowth: (peak - idle) / 1024 };
}

/**
 * Prints the hostile table for each kind in `kinds` ("local", "ssh"), opening one session of
 * each with `openSession(kind)`; answers whether every target was met.
 */
export async function hostileRows(app, { kinds, openSession, webPid }) {
  // Readable by the SSH server's own user too.
  const dir = mkdtempSync(join(tmpdir(), "ostrel-bench-hostile-"));
  chmodSync(dir, 0o755);
  const rows = [];
  const loadBefore = load();
  try {
    // OSTREL_BENCH_HOSTILE_ROWS: a comma-separated list of payload names, to run just those.
    const only = process.env.OSTREL_BENCH_HOSTILE_ROWS?.split(",").map((n) => n.trim());
    const files = HOSTILE_PAYLOADS.filter(([name]) => !only || only.includes(name)).map(([name, bytes], i) => {
      const file = join(dir, `payload-${i}`);
      writeFileSync(file, Buffer.from(bytes, "utf8"), { mode: 0o644 });
      return { name, file, size: Buffer.byteLength(bytes) };
    });
    for (const kind of kinds) {
      const id = await openSession(kind);
      for (const [i, f] of files.entries()) {
        rows.push({ kind, name: f.name, size: f.size, ...(await runOne(app, id, webPid, f.file, `hostile-${kind}-${i}`)) });
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  console.log(`hostile output in the real window (load average ${loadBefore} before, ${load()} after)`);
  console.log(
    `targets: longest block <= ${TARGETS.block} ms, the line after <= ${TARGETS.lineAfter} ms, web growth <= ${TARGETS.webGrowth} MB`,
  );
  const widths = [8, 34, 10, 16, 18, 12];
  const line = (cells) => cells.map((c, i) => (i < 2 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join("");
  console.log(line(["session", "payload", "bytes", "longest block", "line after ms", "web +MB"]));
  let met = true;
  for (const r of rows) {
    met &&= r.block <= TARGETS.block && r.lineAfter <= TARGETS.lineAfter && r.webGrowth <= TARGETS.webGrowth;
    console.log(line([r.kind, r.name, r.size, r.block, r.lineAfter, r.webGrowth.toFixed(1)]));
  }
  return met;
}
