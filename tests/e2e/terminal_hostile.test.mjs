// Hostile output and pastes in the real window: a pasted text cannot end bracketed paste and
// run a command, and output built to stall the page (huge counts, floods of combining marks,
// floods of queries) holds the page up for no more than a moment and leaves the panel drawing.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { fileSetup } from "./lib/fileSetup.mjs";
import { rssKiB, webProcessOf } from "./lib/harness.mjs";
import { clickButton, CONTROL, RELEASE } from "./lib/page.mjs";
import { startPageBlocks, stopPageBlocks } from "./lib/pageBlocks.mjs";
import { terminalTail } from "./lib/roundTrips.mjs";
import {
  newSessionAfter,
  quickConnectSsh,
  requireCommand,
  sessionIds,
  terminalText,
  trustNewHostKey,
  typeLine,
  waitForPrompt,
  waitForText,
} from "./lib/sessions.mjs";
import { hasXdotool, NO_XDOTOOL, xinput } from "./lib/xinput.mjs";
import { waitFor } from "./lib/wait.mjs";

const setup = fileSetup();
let app;
let sshd;
let work;

before(async () => {
  sshd = setup.sshd();
  work = setup.tempDir("ostrel-hostile-e2e-");
  app = await setup.app();
  await requireCommand(app, "ssh_connect");
  await requireCommand(app, "local_connect");
});

// clipboard text, what bash shows of it, what would show had any of it run
const pastes = [
  ["the end-of-paste marker", "echo harmless\x1b[201~; echo INJECTED-$((6*7))\r", /echo harmless; echo INJECTED-\$\(\(6\*7\)\)/, /INJECTED-42|^harmless\r?$/m],
  ["Ctrl+C", "echo h\u0003echo INJ-$((6*7))\r", /echo hecho INJ-\$\(\(6\*7\)\)/, /^INJ-42\r?$/m],
];

test("a right-click paste carrying the end-of-paste marker or a Ctrl+C runs nothing in bash over SSH", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  if (sshd.skip) return t.skip(sshd.skip);
  const known = await sessionIds(app);
  await quickConnectSsh(app, sshd);
  await trustNewHostKey(app);
  const id = await newSessionAfter(app, known);
  await waitForPrompt(app, id);
  // bash's line editor has bracketed paste on: the marker would end the paste early, and the
  // Ctrl+C would reach the terminal device as an interrupt, the rest then run as typed.
  await typeLine(app, id, "bind -v | grep -c 'enable-bracketed-paste on' | sed 's/^/bp-/'");
  await waitForText(app, id, /^bp-1\r?$/m, "bracketed paste on in bash");

  for (const [i, [name, clip, shown, ran]] of pastes.entries()) {
    await app.invoke("clipboard:write_text", { text: clip });
    await xinput(app).click(`[data-session-id="${id}"] .terminal-host`, { button: 3 });
    await waitForText(app, id, shown, `${name}: the pasted line`);
    // Ctrl+C drops the pasted line; whatever the paste ran would have answered before this.
    await app.wd.sendKeys(await app.wd.find(`[data-session-id="${id}"] textarea`), `${CONTROL}c${RELEASE}`);
    await typeLine(app, id, `echo after-${i}-$((6*7))`);
    const text = await waitForText(app, id, new RegExp(`^after-${i}-42\\r?$`, "m"), `${name}: the echo after the paste`);
    assert.doesNotMatch(text, ran, `${name}: the pasted text ran a command`);
  }
});

// name, the bytes a program prints
const ESC = "\x1b";
const big = "2147483647";
// A letter with 32 combining marks, then a repeat of it.
const marked = (count) => `a${"\u0301".repeat(32)}${ESC}[${count}b`;
const hostile = [
  // Sequences of a few bytes that each write or move the whole screen, 64 KiB of each (a full
  // reset among them, so these go first).
  ...[
    ["align", `${ESC}#8`],
    ["clear", `${ESC}[2J`],
    ["scroll", `${ESC}[99999S`],
    ["insert-lines", `${ESC}[H${ESC}[99999L`],
    ["screens", `${ESC}[?1049h${ESC}[?1049l`],
    ["c1-lines", `\u009b${big}L`],
    ["resets", `${ESC}c`],
    // The same with a letter between, which each of them wipes again.
    ["resets-text", `${ESC}cx`],
    ["resets-title-bell", `${ESC}c${ESC}]0;t\x07x\x07`],
    ["insert-lines-text", `${ESC}[H${ESC}[99999Lx`],
    ["screens-text", `${ESC}[?1049hx${ESC}[?1049l`],
    ["scroll-text", `${ESC}[99999Sx`],
    ["clear-text", `${ESC}[2Jx`],
  ].map(([name, unit]) => [`${name}-64k`, unit.repeat(Math.floor(65536 / Buffer.byteLength(unit)))]),
  // Repeats, a few bytes each, whose work adds up (180 KB).
  ["repeats-20000", `A${ESC}[99999b`.repeat(20_000)],
  ...["L", "M", "S", "T"].map((f) => [`lines-${f}`, `${ESC}[${big}${f}`]),
  ...["I", "Z"].map((f) => [`tabs-${f}`, `${ESC}[${big}${f}`]),
  ["repeat", `A${ESC}[300000000b`],
  ["repeat-max", `A${ESC}[${big}b`],
  ["other-counts", ["@", "P", "X", "E", "F", "A", "B", "C", "D", "G", "d", "a", "e", " @", " A", "'}", "'~"].map((f) => `x${ESC}[${big}${f}`).join("")],
  ["marks", `a${"\u0301".repeat(100_000)}`],
  // Repeats of a letter with 32 marks: 3.65 KB, 16 KB after one at the largest count, 146 KB.
  ["marked-repeats-50", marked(99999).repeat(50)],
  ["marked-repeats-200-after-max", marked(big) + marked(99999).repeat(200)],
  ["marked-repeats-2000", marked(99999).repeat(2000)],
];

test("output built to stall the page holds it up for a moment at most, and the panel draws on", async (t) => {
  const known = await sessionIds(app);
  await clickButton(app, "Local");
  const id = await newSessionAfter(app, known);
  await waitForPrompt(app, id);

  const webPid = webProcessOf(app);
  const run = async (name, bytes, command) => {
    writeFileSync(join(work, name), Buffer.from(bytes, "utf8"));
    const idle = rssKiB(webPid);
    let peak = idle;
    const sampler = setInterval(() => (peak = Math.max(peak, rssKiB(webPid))), 100);
    await startPageBlocks(app);
    const t0 = Date.now();
    await typeLine(app, id, command ?? `cat '${join(work, name)}'; printf '\\033[999;1H\\n%s-done-%s\\n' ${name} $((6*7))`);
    await waitFor(`${name}: the line after it`, async () => (await terminalTail(app, id, 3)).some((l) => l === `${name}-done-42`), 20_000);
    const ms = Date.now() - t0;
    const worst = await stopPageBlocks(app);
    clearInterval(sampler);
    return { ms, worst, growth: Math.round((Math.max(peak, rssKiB(webPid)) - idle) / 1024) };
  };
  const results = [];
  for (const [name, bytes] of hostile) results.push([name, await run(name, bytes)]);

  // 100,000 device-attribute queries: the terminal answers each one, into the shell's input,
  // which the command drains before the shell reads it.
  const dir = join(work, "queries");
  results.push([
    "queries",
    await run("queries", `${ESC}[c`.repeat(100_000), `stty raw -echo; cat '${dir}'; timeout 3 cat >/dev/null; stty sane; printf '\\n%s-done-%s\\n' queries $((6*7))`),
  ]);
  for (const [name, { ms, worst, growth }] of results) {
    t.diagnostic(`${name}: line after it in ${ms} ms, longest page block ${worst} ms, web process +${growth} MB`);
  }
  for (const [name, { ms, worst, growth }] of results) {
    // A reset or a screen's lines between letters made the terminal new lines by the
    // hundred thousand: 250 MB and more.
    assert.ok(growth < 200, `${name}: the web process grew by ${growth} MB`);
    // Fault bounds, loose for a loaded machine: each of these held the page for 12 to over 180 s
    // (the page blocks for well under a second here; `make bench` measures the speed).
    assert.ok(worst < 3000, `${name}: the page was blocked for ${worst} ms`);
    // The queries' command spends 3 s of its own draining the answers.
    const bound = name === "queries" ? 15_000 : 10_000;
    assert.ok(ms < bound, `${name}: the line after it showed after ${ms} ms`);
  }
  assert.doesNotMatch(app.log(), /RangeError|Out of memory/);
  // The cell with the marks kept the letter and a few dozen of them at most.
  const text = await terminalText(app, id);
  const marked = text.split("\n").find((l) => l.startsWith("a\u0301"));
  assert.ok(marked && /^a\u0301{1,32}(?!\u0301)/.test(marked), "the marked letter is on screen with at most 32 marks");
});
