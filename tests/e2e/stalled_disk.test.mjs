// The window never waits on a disk. With folders on a file system that hangs (a stalled network
// mount; here a FUSE mount whose server never answers): the page's own folder, the data folder and
// the download folder, every command that looks at them and every download into them waits on a
// worker: the window keeps answering calls and real clicks, and a SIGTERM or a closed window ends
// the program within the wind-down's bound while those calls (and the wind-down's own last steps,
// whose folder hangs too) are still waiting.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { fileSetup } from "./lib/fileSetup.mjs";
import { ended } from "./lib/floods.mjs";
import { startRoundTrips, stopRoundTrips } from "./lib/roundTrips.mjs";
import { stalledMount } from "./lib/stalledMount.mjs";
import { waitFor } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, xinput } from "./lib/xinput.mjs";

// The wind-down's own bound (host/run.cpp), and room for a loaded machine.
const WIND_DOWN_BOUND_MS = 8_000;
const END_WITHIN_MS = WIND_DOWN_BOUND_MS + 7_000;

const setup = fileSetup();
let app;
let work;
let runDir;
let downloads;
let skip = null;

// A stalled mount released (every call waiting on it failed) before the folders and the window go.
function stall(dir) {
  const mount = stalledMount(dir, work);
  if (mount.skip) {
    skip ??= mount.skip;
    return null;
  }
  setup.onStop(() => mount.release());
  return mount;
}

before(async () => {
  work = setup.tempDir("ostrel-stalled-e2e-");
  runDir = join(work, "run");
  mkdirSync(runDir, { mode: 0o700 });
  // The program's download folder, through the user-dirs file GLib reads.
  downloads = join(work, "downloads");
  mkdirSync(join(work, "config"));
  writeFileSync(join(work, "config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  app = await setup.app({
    env: { XDG_RUNTIME_DIR: runDir, XDG_STATE_HOME: join(work, "state"), XDG_CONFIG_HOME: join(work, "config") },
  });
});

// Each call is made in the page and not waited for; its outcome lands in window.__stalled.
const startCalls = (calls) =>
  app.eval((list) => {
    window.__stalled ??= {};
    for (const [name, args] of list) {
      window.__stalled[name] = "waiting";
      window.ostrel.invoke(name, args).then(
        () => (window.__stalled[name] = "answered"),
        (e) => (window.__stalled[name] = `failed: ${e}`),
      );
    }
    return true;
  }, calls);

const stalledCalls = () => app.eval(() => window.__stalled);

test("commands on folders whose disk hangs leave the window answering calls and clicks", async (t) => {
  const folder = stall(join(work, "stalled"));
  // The data folder on a disk that hangs, as the program runs.
  const data = folder && stall(app.dataDir);
  const downloadFolder = data && stall(downloads);
  if (!downloadFolder) return t.skip(skip);
  const p = (name) => join(folder.path, name);
  const calls = [
    ["local_mkdir", { path: p("new") }],
    ["local_mkdir_all", { path: p("a/b") }],
    ["local_rename", { oldPath: p("x"), newPath: p("y") }],
    ["local_stat", { path: p("x") }],
    ["local_is_dir", { path: folder.path }],
    ["local_list", { path: folder.path }],
    ["local_delete", { path: p("x"), isDir: false }],
    ["local_open_with", { path: p("x") }],
    ["logs_dir", {}],
    ["vault_status", {}],
    ["connections_load", {}],
  ];
  await startCalls(calls);
  await startRoundTrips(app);
  // Real clicks: an export into the download folder (its file waits on the disk), then the
  // connections' bulk selection opened and closed.
  if (hasXdotool()) {
    const x = xinput(app);
    await x.click('button[title="Export connections (secret-free — no passwords or credential links)"]');
    await x.click('.sidebar-tools button[title="Select multiple connections to bulk edit"]');
    await waitFor("bulk-select mode", () => app.eval(() => !!document.querySelector(".bulk-bar")));
    await x.click('.sidebar-tools button[title="Exit bulk select"]');
    await waitFor("bulk-select mode to end", () => app.eval(() => !document.querySelector(".bulk-bar")));
  } else {
    t.diagnostic(NO_XDOTOOL);
  }
  const trips = await waitFor("twenty round trips", async () => {
    const so = await app.eval(() => window.__roundTrips);
    return so.count >= 20 && so;
  });
  await stopRoundTrips(app);
  assert.ok(trips.worst < 1_000, `the window held a call for ${Math.round(trips.worst)} ms`);
  // The calls and the export still wait on their disk: the window answered while they did.
  const outcome = await stalledCalls();
  for (const [name] of calls) assert.equal(outcome[name], "waiting", name);
  if (hasXdotool()) {
    const said = await app.eval(() => [...document.querySelectorAll(".notice-chip, .error-chip")].map((e) => e.textContent));
    assert.deepEqual(said, [], "the export neither ended nor failed");
  }
});

test("a SIGTERM ends the program within its bound while calls and the wind-down's last steps hang", async (t) => {
  if (skip) return t.skip(skip);
  // The program's own runtime folder (its socket, removed at the end) hangs too.
  const runtime = stall(join(runDir, "ostrel"));
  if (!runtime) return t.skip(skip);
  const pid = app.appPid;
  const start = Date.now();
  process.kill(pid, "SIGTERM");
  await waitFor("the program to end", async () => ended(pid), END_WITHIN_MS);
  t.diagnostic(`ended ${Date.now() - start} ms after the signal`);
});

test("closing the window ends the program within its bound while the folder of the wind-down's last step hangs", async (t) => {
  if (skip) return t.skip(skip);
  const ownRun = join(work, "run-closed");
  mkdirSync(ownRun, { mode: 0o700 });
  const closing = await setup.app({ env: { XDG_RUNTIME_DIR: ownRun, XDG_STATE_HOME: join(work, "state") } });
  // Nothing else waits: only the removal of its socket, in its runtime folder, would hang.
  const runtime = stall(join(ownRun, "ostrel"));
  if (!runtime) return t.skip(skip);
  const pid = closing.appPid;
  const start = Date.now();
  await closing.wd.deleteSession();
  await waitFor("the program to end", async () => ended(pid), END_WITHIN_MS);
  t.diagnostic(`ended ${Date.now() - start} ms after the close`);
});
