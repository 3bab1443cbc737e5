// One program per data directory: a second start on the same data directory brings the running
// window to the front and ends, whatever its spelling and runtime folder, also on a first run;
// a start on another data directory runs beside it. Later starts are plain launches on the
// first window's display (no driver), as from a launcher. No client of the socket holds the
// window, and a start facing a stopped program says so in a small window.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, realpathSync, symlinkSync } from "node:fs";
import net from "node:net";
import { dirname, join } from "node:path";
import { before, test } from "node:test";
import { fileSetup } from "./lib/fileSetup.mjs";
import { appBinary } from "./lib/harness.mjs";
import { killPid } from "./lib/display.mjs";
import { startRoundTrips, stopRoundTrips } from "./lib/roundTrips.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL } from "./lib/xinput.mjs";

const setup = fileSetup();
let app;
let work;
const started = [];

before(async () => {
  work = setup.tempDir("ostrel-instance-e2e-");
  app = await setup.app();
  setup.onStop(() => {
    for (const child of started) if (child.exitCode === null && child.signalCode === null) killPid(child.pid, "SIGKILL");
  });
});

// The program started as a launcher starts it, on the test window's display.
function launch(dataDir, name, extraEnv = {}) {
  const env = {
    ...process.env,
    DISPLAY: app.display.display,
    OSTREL_DATA_DIR: dataDir,
    XDG_DATA_HOME: join(work, name, "xdg-data"),
    XDG_CACHE_HOME: join(work, name, "xdg-cache"),
    SHELL: "/bin/sh",
    ...extraEnv,
  };
  delete env.WAYLAND_DISPLAY;
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  const child = spawn(appBinary(), [], { env, stdio: ["ignore", "ignore", "pipe"] });
  child.stderrText = "";
  child.stderr.on("data", (d) => (child.stderrText += d));
  child.ended = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  started.push(child);
  return child;
}

const xdo = (...args) =>
  execFileSync("xdotool", args.map(String), { env: { ...process.env, DISPLAY: app.display.display }, encoding: "utf8" });

const visibleWindows = (pid) => {
  try {
    return xdo("search", "--onlyvisible", "--pid", pid).trim().split("\n").filter(Boolean);
  } catch {
    return []; // none yet: xdotool answers 1
  }
};

// A real click at the middle of the screen, where both windows lie (no window manager places
// them: both at the top left); the page that gets it counts it.
async function clickMiddle() {
  const before = await app.eval(() => window.__presses ?? 0);
  const { width, height } = await app.wd.windowRect();
  xdo("mousemove", Math.round(width / 2), Math.round(height / 2), "click", 1);
  await sleep(500);
  return (await app.eval(() => window.__presses ?? 0)) > before;
}

test("a second start on the same data directory raises the first window and ends", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  await app.eval(() => {
    window.__presses = 0;
    document.addEventListener("mousedown", () => window.__presses++, true);
  });
  assert.ok(await clickMiddle(), "the first window gets the click while nothing covers it");

  // Another data directory: a second program that runs, its window over the first one.
  const other = launch(join(work, "other-data"), "other");
  const otherWindow = await waitFor("the other program's window", async () => visibleWindows(other.pid)[0], 60_000);
  xdo("windowraise", otherWindow);
  await waitFor("the other window on top", async () => !(await clickMiddle()), 30_000);
  assert.equal(other.exitCode, null, "the program on another data directory runs");

  // The same data directory: the start ends at once and the first window comes to the front.
  const second = launch(app.dataDir, "second");
  const end = await Promise.race([second.ended, sleep(30_000).then(() => null)]);
  assert.ok(end, "the second start ended");
  assert.deepEqual(end, { code: 0, signal: null }, second.stderrText);
  assert.equal(visibleWindows(second.pid).length, 0);
  assert.ok(await clickMiddle(), "the first window is in front again and gets the click");
  assert.equal(other.exitCode, null, "the other program still runs");

  killPid(other.pid, "SIGTERM");
  await Promise.race([other.ended, sleep(5_000)]);
});

test("a start from another runtime folder brings the same window forward", async () => {
  // The later start keeps its lock and socket elsewhere: it finds the running program through
  // the claim beside the data directory, and never runs beside it.
  const run = join(work, "elsewhere");
  execFileSync("mkdir", ["-p", "-m", "700", run]);
  const env = { ...process.env, DISPLAY: app.display.display, OSTREL_DATA_DIR: app.dataDir, XDG_RUNTIME_DIR: run };
  execFileSync(appBinary(), [], { env, timeout: 30_000, stdio: ["ignore", "ignore", "pipe"] });
  assert.ok(await app.eval(() => !!window.ostrel), "the first program still runs");
});

test("on a first run, a start through a link and from another runtime folder meets the first", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  // Nothing exists yet: the data directory and a link to it that a second start uses, with
  // XDG_RUNTIME_DIR unset in its shell (so its runtime folder is below its TMPDIR).
  const data = join(work, "first-run", "data");
  execFileSync("mkdir", ["-p", "-m", "700", join(work, "first-run"), join(work, "run-a"), join(work, "tmp-b")]);
  symlinkSync(data, join(work, "first-run", "link"));
  const first = launch(data, "first-run-a", { XDG_RUNTIME_DIR: join(work, "run-a") });
  await waitFor("the first program's window", async () => visibleWindows(first.pid)[0], 60_000);

  const second = launch(join(work, "first-run", "link"), "first-run-b", { XDG_RUNTIME_DIR: undefined, TMPDIR: join(work, "tmp-b") });
  const end = await Promise.race([second.ended, sleep(30_000).then(() => null)]);
  assert.deepEqual(end, { code: 0, signal: null }, second.stderrText);
  assert.equal(first.exitCode, null, "the first program runs on");
  assert.equal(existsSync(data), false, "start-up created nothing in the data directory");
  killPid(first.pid, "SIGTERM");
  await Promise.race([first.ended, sleep(5_000)]);
});

// Where the running program listens: the claim beside its data directory says so.
function socketOf(dataDir) {
  const real = realpathSync(dataDir);
  const key = createHash("sha256").update(real).digest("hex").slice(0, 16);
  return readFileSync(join(dirname(real), `.ostrel-${key}.lock`), "utf8").split("\n")[0];
}

test("clients that connect to the socket and send nothing never hold the window", async (t) => {
  const socket = socketOf(app.dataDir);
  assert.ok(socket, "the program listens");
  const idle = [];
  await startRoundTrips(app);
  try {
    for (let i = 0; i < 1000; i++) idle.push(net.createConnection(socket).on("error", () => {}));
    await Promise.all(idle.map((c) => new Promise((r) => (c.connecting ? c.once("connect", r).once("close", r) : r()))));
    await sleep(2_000);
    // A real later start is still answered at once.
    const second = launch(app.dataDir, "beside-idle");
    const end = await Promise.race([second.ended, sleep(30_000).then(() => null)]);
    assert.deepEqual(end, { code: 0, signal: null }, second.stderrText);
  } finally {
    for (const c of idle) c.destroy();
  }
  const { worst, count } = await stopRoundTrips(app);
  t.diagnostic(`worst bridge round trip beside 1,000 idle clients: ${Math.round(worst)} ms (${count} calls)`);
  assert.ok(count > 10, `round trips went on (${count})`);
  assert.ok(worst < 1_000, `the window answered within a moment (worst round trip ${worst} ms)`);
});

test("a start facing a stopped program says so in a small window and ends with a failure", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  process.kill(app.appPid, "SIGSTOP");
  let second;
  try {
    const t0 = Date.now();
    second = launch(app.dataDir, "facing-stopped");
    const dialog = await waitFor("the message window", async () => visibleWindows(second.pid)[0], 15_000);
    const shownAfter = Date.now() - t0;
    assert.ok(shownAfter < 6_000, `the message came within a few seconds (${shownAfter} ms)`);
    assert.match(second.stderrText, new RegExp(`^Ostrel is already running with the data directory ${app.dataDir}, and it does not answer`));
    assert.equal(xdo("getwindowname", dialog).trim(), "Ostrel");
    // The user closes it with the keyboard.
    xdo("windowfocus", "--sync", dialog);
    xdo("key", "Escape");
    const end = await Promise.race([second.ended, sleep(10_000).then(() => null)]);
    assert.deepEqual(end, { code: 1, signal: null });
  } finally {
    process.kill(app.appPid, "SIGCONT");
  }
  assert.ok(await app.eval(() => !!window.ostrel), "the first program goes on once continued");
});
