// One program per data directory: a second start on the same data directory brings the running
// window to the front and ends; a start on another data directory runs beside it. Both starts
// are plain launches on the first window's display (no driver), as from a launcher.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { join } from "node:path";
import { before, test } from "node:test";
import { fileSetup } from "./lib/fileSetup.mjs";
import { appBinary } from "./lib/harness.mjs";
import { killPid } from "./lib/display.mjs";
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
function launch(dataDir, name) {
  const env = {
    ...process.env,
    DISPLAY: app.display.display,
    OSTREL_DATA_DIR: dataDir,
    XDG_DATA_HOME: join(work, name, "xdg-data"),
    XDG_CACHE_HOME: join(work, name, "xdg-cache"),
    SHELL: "/bin/sh",
  };
  delete env.WAYLAND_DISPLAY;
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

test("a start that cannot reach the running program says so and ends with a failure", async () => {
  // The data directory is held, but the later start looks for the first one's socket in
  // another runtime folder: it cannot ask for the window, and never runs beside it.
  const run = join(work, "elsewhere");
  execFileSync("mkdir", ["-p", "-m", "700", run]);
  const env = { ...process.env, DISPLAY: app.display.display, OSTREL_DATA_DIR: app.dataDir, XDG_RUNTIME_DIR: run };
  let failed = null;
  try {
    execFileSync(appBinary(), [], { env, timeout: 30_000, stdio: ["ignore", "ignore", "pipe"] });
  } catch (e) {
    failed = e;
  }
  assert.ok(failed, "the start failed");
  assert.equal(failed.status, 1);
  assert.match(String(failed.stderr), new RegExp(`Ostrel is already running with the data directory ${app.dataDir}`));
  assert.ok(await app.eval(() => !!window.ostrel), "the first program still runs");
});
