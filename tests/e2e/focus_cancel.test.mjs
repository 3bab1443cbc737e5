// The keyboard goes where the screen shows, and a cancel cancels, in the real window with real X
// input: the prefix keys move the keyboard onto a Files panel's list and back to the terminal;
// the Files lists and the connection tree say what they are; a quick triple click on a saved
// connection leaves its password prompt open; and a connect cancelled while the prompt says
// "Connecting…" (to a slow server) leaves no panel, no session and no connection behind, for a
// saved connection, a Reconnect and a workspace restore.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import {
  newSessionAfter,
  openFilesPanel,
  quickConnectSsh,
  requireCommand,
  sessionIds,
  terminalText,
  trustNewHostKey,
  waitForPrompt,
  waitForText,
} from "./lib/sessions.mjs";
import { connectionsOf, startSlowProxy } from "./lib/slowProxy.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, pointOf, xinput } from "./lib/xinput.mjs";

// The slow server answers this long after it accepted: time enough to cancel.
const SLOW_MS = 3000;

const setup = fileSetup();
let app;
let sshd;
let proxy;
let x;
let skip = null;

before(async () => {
  sshd = setup.sshd();
  if (sshd.skip) skip = sshd.skip;
  else if (!hasXdotool()) skip = NO_XDOTOOL;
  const dataDir = setup.tempDir("ostrel-focus-cancel-e2e-");
  if (!skip) {
    writeFileSync(join(sshd.home, "notes.txt"), "notes\n");
    proxy = await startSlowProxy(sshd.port, SLOW_MS);
    setup.onStop(() => proxy.stop());
    const nodes = [
      { id: "slow", kind: "connection", name: "slow box", host: "127.0.0.1", port: proxy.port, username: sshd.user, protocol: "ssh", parentId: null },
    ];
    writeFileSync(join(dataDir, "connections.json"), JSON.stringify({ nodes }, null, 2));
  }
  app = await setup.app({ dataDir });
  await requireCommand(app, "ssh_connect");
  x = xinput(app);
});

const panelIds = () => app.eval(() => [...document.querySelectorAll(".dv-tab [data-panel-id]")].map((e) => e.getAttribute("data-panel-id")));
const statusCount = () => app.eval(() => document.querySelector(".statusbar .sb-item")?.textContent ?? null);
const dialogShown = () => app.eval(() => !!document.querySelector(".modal"));
const focused = () =>
  app.eval(() => {
    const el = document.activeElement;
    return {
      files: el?.closest(".file-pane")?.classList.contains("file-pane-local") ? "local" : el?.closest(".file-pane") ? "remote" : null,
      list: !!el?.matches(".file-list"),
      terminal: el?.closest(".terminal-wrap")?.getAttribute("data-session-id") ?? null,
    };
  });
const localPath = () => app.eval(() => document.querySelector(".file-pane-local .file-pane-path input")?.value ?? null);

// Ctrl+B, then `key`, as a user's hands press them.
const prefix = (key) => {
  x.key("ctrl+b");
  x.key(key);
};

// Closes every panel with Ctrl+B x, one after another.
async function closeAll() {
  for (let n = (await panelIds()).length; n > 0; n = (await panelIds()).length) {
    await x.click(".dv-tab");
    prefix("x");
    await waitFor("a panel closed", async () => (await panelIds()).length < n);
  }
}

// Submits the open password prompt with the password, waits for "Connecting…" and presses
// Escape (or clicks Cancel); that prompt must be gone at once.
async function cancelWhileConnecting(how) {
  await waitFor("the password field with the keyboard", () => app.eval(() => !!document.activeElement?.matches(".modal input[type=password]")));
  x.type(sshd.password);
  x.key("Return");
  await waitFor("Connecting…", () =>
    app.eval(() => [...document.querySelectorAll(".modal button")].some((b) => b.textContent === "Connecting…" && b.disabled)),
  );
  await app.eval(() => document.querySelector(".modal").setAttribute("data-e2e-cancelled", "1"));
  if (how === "Escape") x.key("Escape");
  else await x.click(".modal .modal-actions .btn-ghost");
  await waitFor("the prompt closed", () => app.eval(() => !document.querySelector(".modal[data-e2e-cancelled]")));
}

let terminal;
let files;

test("Ctrl+B o onto a Files panel gives its list the keys; an arrow back gives them to the terminal", async (t) => {
  if (skip) return t.skip(skip);
  await openFilesPanel(app, sshd);
  [terminal] = await sessionIds(app);
  files = `files-${terminal}`;
  await waitForPrompt(app, terminal);
  // The terminal has the keyboard; the Files panel's group is to its right.
  await x.click(`[data-session-id="${terminal}"] .xterm-screen`);
  await waitFor("the terminal's keyboard", async () => (await focused()).terminal === terminal);

  prefix("o");
  await waitFor("the Files list's keyboard", async () => {
    const f = await focused();
    return f.list && f.files === "local";
  });
  x.type("echo typed-while-files-active");
  x.key("Return");
  // Backspace on the list goes up one folder: the keys reach the list.
  const home = await localPath();
  x.key("BackSpace");
  await waitFor("the parent folder", async () => (await localPath()) !== home);
  await sleep(500);
  assert.doesNotMatch(await terminalText(app, terminal), /typed-while-files-active/, "nothing reached the terminal");

  // The remote list, once it had the keyboard, has it again after a round trip.
  await x.click(".file-pane-remote .file-row[data-name='notes.txt']");
  prefix("Left");
  await waitFor("the terminal's keyboard again", async () => (await focused()).terminal === terminal);
  x.type("echo back-$((6*7))");
  x.key("Return");
  await waitForText(app, terminal, /^back-42\r?$/m, "the terminal's answer");
  prefix("Right");
  await waitFor("the remote list's keyboard", async () => {
    const f = await focused();
    return f.list && f.files === "remote";
  });
});

test("the Files lists and the tree's rows say what they are", async (t) => {
  if (skip || !files) return t.skip(skip ?? "no Files panel");
  const wd = app.wd;
  const roleAndName = async (css) => {
    const el = await wd.find(css);
    return { role: await wd.computedRole(el), name: await wd.computedLabel(el) };
  };
  assert.deepEqual(await roleAndName(".file-pane-local .file-list"), { role: "listbox", name: "Local files" });
  assert.deepEqual(await roleAndName(".file-pane-remote .file-list"), { role: "listbox", name: "Remote files" });
  // The row clicked in the test above is the selected option, and the only one.
  const row = ".file-pane-remote .file-row[data-name='notes.txt']";
  assert.equal((await roleAndName(row)).role, "option");
  assert.match((await roleAndName(row)).name, /^notes\.txt\b/);
  const selected = await app.eval(() =>
    [...document.querySelectorAll(".file-list [aria-selected=true]")].map((r) => r.getAttribute("data-name")),
  );
  assert.deepEqual(selected, ["notes.txt"]);
  // Every connection row is a Tab stop of its own and no arrow key walks them: a list, not a tree.
  assert.deepEqual(await roleAndName(".tree"), { role: "list", name: "Connections" });
  assert.equal((await roleAndName(".tree-row[data-node-id=slow]")).role, "listitem");
  await closeAll();
});

let slowSession;

test("a triple click on a saved connection leaves its prompt open; Escape while connecting leaves nothing behind", async (t) => {
  if (skip) return t.skip(skip);
  // The slow server's key is trusted first, with a session of its own that stays open.
  const known = await sessionIds(app);
  await quickConnectSsh(app, { ...sshd, port: proxy.port });
  await trustNewHostKey(app);
  slowSession = await newSessionAfter(app, known);
  await waitForPrompt(app, slowSession);
  assert.equal(connectionsOf(app.appPid, proxy.port), 1);

  const point = await pointOf(app, ".tree-row[data-node-id=slow]");
  await sleep(600);
  await x.moveTo(point);
  x.run("click", "--repeat", 3, "--delay", 80, 1);
  await waitFor("the password prompt", dialogShown);
  await sleep(1000);
  assert.equal(await dialogShown(), true, "the third press left the prompt open");

  const closed = proxy.closedByClient;
  await cancelWhileConnecting("Escape");
  // The server lets the cancelled connect in after all; the program closes it at once.
  await waitFor("the cancelled connection closed", () => proxy.closedByClient > closed, 30_000);
  await sleep(500);
  assert.deepEqual(await panelIds(), [slowSession], "no panel opened");
  assert.equal(await statusCount(), "1 session");
  assert.equal(connectionsOf(app.appPid, proxy.port), 1, "only the first session's connection is left");
});

test("a Reconnect cancelled while connecting keeps the old session and opens none", async (t) => {
  if (skip || !slowSession) return t.skip(skip ?? "no session");
  await x.click(`.dv-tab:has([data-panel-id="${slowSession}"])`, { button: 3 });
  await waitFor("the tab menu", () => app.eval(() => !!document.querySelector(".term-ctx-menu")));
  await app.eval(() => {
    const item = [...document.querySelectorAll(".term-ctx-menu button")].find((b) => b.textContent.trim() === "Reconnect");
    item.setAttribute("data-e2e-reconnect", "1");
  });
  await x.click("[data-e2e-reconnect]");
  const closed = proxy.closedByClient;
  await cancelWhileConnecting("Cancel");
  await waitFor("the cancelled connection closed", () => proxy.closedByClient > closed, 30_000);
  await sleep(500);
  assert.deepEqual(await panelIds(), [slowSession]);
  assert.equal(await statusCount(), "1 session");
  assert.equal(connectionsOf(app.appPid, proxy.port), 1);
  await waitForPrompt(app, slowSession);
});

test("a restore counts only the sessions that opened when one prompt is cancelled while connecting", async (t) => {
  if (skip || !slowSession) return t.skip(skip ?? "no session");
  // A second session to the slow server; both are saved.
  const known = await sessionIds(app);
  await quickConnectSsh(app, { ...sshd, port: proxy.port });
  const second = await newSessionAfter(app, known);
  await waitForPrompt(app, second);
  await waitFor("both sessions saved", () =>
    app.eval((ids) => {
      const v = JSON.parse(localStorage.getItem("ostrel.workspace.v1") ?? "null");
      return !!v && ids.every((id) => id in v.sessions) && Object.keys(v.sessions).length === 2;
    }, [slowSession, second]),
  );
  await app.restart();
  x = xinput(app);
  await waitFor("the restore button", () =>
    app.eval(() => document.querySelector(".watermark-restore")?.textContent.includes("(2 sessions)") ?? false),
  );
  await x.click(".watermark-restore");
  const closed = proxy.closedByClient;
  await cancelWhileConnecting("Escape");
  // The second prompt follows at once; it connects.
  await waitFor("the second prompt with the keyboard", () => app.eval(() => !!document.activeElement?.matches(".modal input[type=password]")));
  x.type(sshd.password);
  x.key("Return");
  const notice = await waitFor("the restore notice", () => app.eval(() => document.querySelector(".notice-chip")?.textContent ?? null), 30_000);
  assert.equal(notice, "workspace restored — 1 session, 1 skipped");
  await waitFor("the cancelled connection closed", () => proxy.closedByClient > closed, 30_000);
  await sleep(500);
  const panels = await panelIds();
  assert.equal(panels.length, 1, `one panel: ${panels}`);
  assert.equal(await statusCount(), "1 session");
  assert.equal(connectionsOf(app.appPid, proxy.port), 1);
  await saveScreenshot(app, "focus-cancel-restore.png");
});
