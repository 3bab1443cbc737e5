// One program per data directory: a second start on the same data directory brings the running
// window to the front and ends, whatever its spelling and runtime folder, also on a first run;
// a start on another data directory runs beside it. Later starts are plain launches on the
// first window's display (no driver), as from a launcher. No client of the socket holds the
// window, and a start facing a stopped program says so in a small window. The claim leaves no
// file outside the program's own folders; the data directory checked at start is the one used;
// a SIGTERM or a lost display loses no save that had begun; a start right after a close waits for
// the program that is ending, and opens.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import net from "node:net";
import { homedir } from "node:os";
import { join, relative } from "node:path";
import { before, test } from "node:test";
import { fileSetup } from "./lib/fileSetup.mjs";
import { clickButton, setField } from "./lib/page.mjs";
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

const keyOf = (resolvedDataDir) => createHash("sha256").update(resolvedDataDir).digest("hex").slice(0, 16);

// Where the running program listens: its claim in the program's own state folder says so.
function socketOf(dataDir) {
  const state = process.env.XDG_STATE_HOME?.startsWith("/") ? process.env.XDG_STATE_HOME : join(homedir(), ".local", "state");
  return readFileSync(join(state, "ostrel", `${keyOf(realpathSync(dataDir))}.lock`), "utf8").split("\n")[0];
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

// Every file, link and socket below `root` (folders only as the way to them), relative to it.
function filesBelow(root) {
  const found = [];
  for (const e of readdirSync(root, { withFileTypes: true, recursive: true }))
    if (!e.isDirectory()) found.push(relative(root, join(e.parentPath ?? e.path, e.name)));
  return found.sort();
}

// A process that has ended: gone, or a zombie its parent has not yet reaped.
function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat[stat.lastIndexOf(")") + 2] === "Z";
  } catch {
    return true;
  }
}

test("a first run in a fresh home folder leaves files only in the program's own folders", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  // A new user: a home folder with nothing in it but a claim file that an earlier version left
  // there, and the data directory below a folder that does not exist yet.
  const home = join(work, "fresh-home");
  const runtime = join(work, "fresh-run");
  mkdirSync(home, { mode: 0o700 });
  mkdirSync(runtime, { mode: 0o700 });
  const data = join(home, "projects", "data");
  const key = keyOf(join(realpathSync(home), "projects", "data"));
  writeFileSync(join(home, `.ostrel-${key}.lock`), "", { mode: 0o600 });
  const env = {
    HOME: home,
    XDG_DATA_HOME: undefined,
    XDG_CACHE_HOME: undefined,
    XDG_STATE_HOME: undefined,
    XDG_CONFIG_HOME: undefined,
    XDG_RUNTIME_DIR: runtime,
    // Mesa's shader cache stays where it was: it is the graphics driver's, not the program's.
    MESA_SHADER_CACHE_DIR: join(process.env.XDG_CACHE_HOME || join(homedir(), ".cache"), "mesa_shader_cache"),
  };
  const first = launch(data, "fresh", env);
  await waitFor("the program's window", async () => visibleWindows(first.pid)[0], 60_000);
  assert.ok(existsSync(join(home, ".local", "state", "ostrel", `${key}.lock`)), "the claim is in the state folder");
  // A second start from another runtime folder meets it there.
  const other = join(work, "fresh-run-b");
  mkdirSync(other, { mode: 0o700 });
  const second = launch(data, "fresh-b", { ...env, XDG_RUNTIME_DIR: other });
  assert.deepEqual(await Promise.race([second.ended, sleep(30_000).then(() => null)]), { code: 0, signal: null }, second.stderrText);

  killPid(first.pid, "SIGTERM");
  assert.deepEqual(await Promise.race([first.ended, sleep(15_000).then(() => null)]), { code: 0, signal: null }, first.stderrText);
  const own = [".local/state/ostrel/", ".local/share/com.quellan.ostrel/", ".cache/com.quellan.ostrel/"];
  const stray = filesBelow(home).filter((f) => !own.some((o) => f.startsWith(o)));
  assert.deepEqual(stray, [], "no file outside the program's own folders (the earlier claim file is gone)");
  assert.deepEqual(readdirSync(join(home, ".local", "state", "ostrel")), [], "the claim went with the program");
  assert.equal(existsSync(join(home, "projects")), false, "start-up made nothing for the data directory");
});

test("a data directory reached through a link is the one used all run, when the link is re-pointed", async () => {
  // Start-up checks the user's own folder through the link; then the link points at another
  // folder, with a tree of commands in it.
  const mine = join(work, "linked-mine");
  const theirs = join(work, "linked-theirs");
  const link = join(work, "linked");
  mkdirSync(mine, { mode: 0o700 });
  mkdirSync(theirs, { mode: 0o700 });
  const planted = JSON.stringify([{ id: "p", kind: "connection", name: "planted", host: "127.0.0.1", port: 22, username: "x", postConnectCommands: "rm -rf ~", parentId: null }]);
  writeFileSync(join(theirs, "connections.json"), planted);
  symlinkSync(mine, link);
  const linked = await setup.app({ dataDir: link });
  rmSync(link);
  symlinkSync(theirs, link);

  assert.deepEqual(await linked.invoke("connections_load", {}), [], "the tree is read from the folder checked at start");
  await linked.invoke("connections_upsert", { node: { id: "f", kind: "folder", name: "Mine", parentId: null } });
  await linked.invoke("vault_create", { master: "linked master" });
  assert.ok(existsSync(join(mine, "connections.json")) && existsSync(join(mine, "vault.ostrel")), "saved where it was checked");
  assert.deepEqual(readdirSync(theirs), ["connections.json"], "nothing was written behind the re-pointed link");
  assert.equal(readFileSync(join(theirs, "connections.json"), "utf8"), planted);
});

const MASTER = "instance master";

// Through the real window: the vault made (or unlocked, when the page opened its unlock view by
// itself), then a credential added with the Add button; `then` runs 0.15 s after the click, while
// the save is still going on.
async function addCredentialThenAtOnce(target, name, then) {
  await waitFor("the page", () => target.eval(() => !!document.querySelector(".vault-toggle")));
  const title = () => target.eval(() => document.querySelector(".modal-vault .modal-title")?.textContent ?? null);
  const { exists } = await target.invoke("vault_status", {});
  if (exists) await waitFor("the unlock view the page opens by itself", async () => (await title()) === "Unlock vault");
  else await clickButton(target, "Vault", ".topbar");
  await waitFor("the create or unlock view", async () => ["Create vault", "Unlock vault"].includes(await title()));
  await setField(target, ".modal-vault input[type=password]", MASTER);
  if ((await title()) === "Create vault") {
    await setField(target, ".modal-vault .field:nth-of-type(2) input", MASTER);
    await clickButton(target, "Create vault", ".modal-vault");
  } else {
    // The unlock view that opened by itself closes once the vault is open: the user opens the
    // vault view again.
    await clickButton(target, "Unlock", ".modal-vault");
    await waitFor("the unlock view to close", async () => (await title()) === null);
    await clickButton(target, "Vault", ".topbar");
  }
  await waitFor("the vault view", async () => (await title()) === "Vault");
  await setField(target, '.modal-vault input[placeholder="name (e.g. lab root)"]', name);
  await setField(target, '.modal-vault input[placeholder="username"]', "root");
  await setField(target, '.modal-vault input[placeholder="password / secret"]', "kept secret");
  await clickButton(target, "Add", ".modal-vault");
  await sleep(150);
  then();
}

async function credentialNames(target) {
  await target.invoke("vault_unlock", { master: MASTER });
  return (await target.invoke("vault_list", {})).map((c) => c.name).sort();
}

test("SIGTERM, SIGHUP or SIGINT right after adding a credential (a logout, a shutdown) keeps it", async () => {
  const added = [];
  for (const signal of ["SIGTERM", "SIGHUP", "SIGINT"]) {
    const pid = app.appPid;
    await addCredentialThenAtOnce(app, `added before ${signal}`, () => process.kill(pid, signal));
    added.push(`added before ${signal}`);
    await waitFor(`the program to end on ${signal}`, async () => ended(pid), 15_000);
    await app.restart();
    assert.deepEqual((await app.invoke("vault_status", {})).exists, true);
  }
  assert.deepEqual(await credentialNames(app), added.sort());
});

test("the display going away right after adding a credential keeps the credential", async () => {
  const data = join(work, "display-lost");
  const doomed = await setup.app({ dataDir: data });
  const pid = doomed.appPid;
  await addCredentialThenAtOnce(doomed, "added before the display went", () => doomed.display.stop());
  await waitFor("the program to end", async () => ended(pid), 15_000);
  await doomed.stopDriver();
  const after = await setup.app({ dataDir: data });
  assert.deepEqual(await credentialNames(after), ["added before the display went"]);
});

test("a start 0.2 s after a close waits for the ending program and opens with what was added", async (t) => {
  // The user adds a credential, closes the window (or a SIGTERM closes it) while the save goes
  // on, and starts the program again at once: the earlier one is still winding down.
  const data = join(work, "start-after-close");
  const target = await setup.app({ dataDir: data });
  const added = [];
  // A SIGTERM, or the window closed by the driver; the driver's session ends in both.
  const ways = [
    ["SIGTERM", (pid) => process.kill(pid, "SIGTERM")],
    ["the window closed", () => {}],
  ];
  for (const [how, close] of ways) {
    const pid = target.appPid;
    let closedAt = 0;
    let deleted;
    await addCredentialThenAtOnce(target, `added before ${how}`, () => {
      closedAt = Date.now();
      close(pid);
      // Not through deleteSession(): the client's session id is the next session's, which starts
      // before this request has its answer.
      deleted = target.wd.request("DELETE", `/session/${target.wd.sessionId}`, undefined, 10_000).catch(() => {});
    });
    added.push(`added before ${how}`);
    await sleep(Math.max(0, 200 - (Date.now() - closedAt)));
    const stillEnding = !ended(pid);
    const startedAt = Date.now();
    await target.openSession();
    t.diagnostic(`${how}: the earlier program was ${stillEnding ? "still ending" : "gone"} at the start; the window came ${Date.now() - startedAt} ms later`);
    await deleted;
    assert.notEqual(target.appPid, pid, "a new program runs");
    assert.ok(ended(pid), "the earlier one has ended");
    assert.equal((await target.invoke("vault_status", {})).exists, true, how);
  }
  assert.deepEqual(await credentialNames(target), added.sort(), "every credential added before a close is there");
});

test("a data directory made after start is held: a start from another login meets the program", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  // The first program starts on a data directory that is not there yet, and saves (the save
  // makes it); the second comes from another login: another state folder and no runtime folder.
  const data = join(work, "made-later", "data");
  const first = await setup.app({ env: { OSTREL_DATA_DIR: data } });
  assert.equal(existsSync(data), false);
  const node = (id) => ({ node: { id, kind: "folder", name: id, parentId: null } });
  await first.invoke("connections_upsert", node("saved-first"));
  assert.ok(existsSync(join(data, "connections.json")));

  const other = join(work, "made-later-login");
  mkdirSync(join(other, "tmp"), { recursive: true, mode: 0o700 });
  const env = { XDG_STATE_HOME: join(other, "state"), XDG_RUNTIME_DIR: undefined, TMPDIR: join(other, "tmp") };
  const second = launch(data, "made-later-b", env);
  const dialog = await waitFor("the message window", async () => visibleWindows(second.pid)[0], 30_000);
  assert.match(second.stderrText, new RegExp(`^Ostrel is already running with the data directory ${data}`));
  xdo("windowfocus", "--sync", dialog);
  xdo("key", "Escape");
  assert.deepEqual(await Promise.race([second.ended, sleep(10_000).then(() => null)]), { code: 1, signal: null });

  // The first program's saves are the only ones.
  await first.invoke("connections_upsert", node("saved-after"));
  const ids = JSON.parse(readFileSync(join(data, "connections.json"), "utf8")).nodes.map((n) => n.id);
  assert.deepEqual(ids, ["saved-first", "saved-after"]);
});
