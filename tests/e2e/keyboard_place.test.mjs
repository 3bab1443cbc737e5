// Presses do what the user meant and the keyboard stays where the user put it, in the real window
// with real X input against a real sshd: after every dialog (each way of closing it) the Files
// list that had the keyboard has it again and a typed line reaches no terminal; a double click on
// a dialog's backdrop opens nothing beneath; a held Delete or Enter deletes nothing, and a key let
// go while another program held the keyboard presses again afterwards; the Files list
// holding the keyboard is framed after Ctrl+B o; a connect that completes while the user types
// in the Files path field leaves the keyboard there.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { keyboardPlace } from "./lib/keyboard.mjs";
import { clickButton, ENTER, find, setField } from "./lib/page.mjs";
import {
  newSessionAfter,
  openFilesPanel,
  quickConnectSsh,
  requireCommand,
  sessionIds,
  terminalText,
  trustNewHostKey,
  waitForPrompt,
} from "./lib/sessions.mjs";
import { startSlowProxy } from "./lib/slowProxy.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";
import { whileKeyboardTaken } from "./lib/otherPrograms.mjs";
import { hasXdotool, NO_XDOTOOL, pointOf, xinput } from "./lib/xinput.mjs";

const setup = fileSetup();
let app;
let sshd;
let x;
let skip = null;
let local; // the local folder the Files panel shows
let proxy;

before(async () => {
  sshd = setup.sshd();
  if (sshd.skip) skip = sshd.skip;
  else if (!hasXdotool()) skip = NO_XDOTOOL;
  const dataDir = setup.tempDir("ostrel-keyboard-place-e2e-");
  local = setup.tempDir("ostrel-keyboard-place-local-");
  if (!skip) {
    for (const root of [local, sshd.home]) {
      mkdirSync(join(root, "keep", "inside"), { recursive: true });
      writeFileSync(join(root, "keep", "inside", "data.txt"), "data\n");
      writeFileSync(join(root, "same.txt"), "same\n");
    }
    // Enough remote folders to fill the remote list, so that one lies beneath a dialog's buttons.
    for (let i = 0; i < 40; i++) mkdirSync(join(sshd.home, `z${String(i).padStart(2, "0")}`));
    proxy = await startSlowProxy(sshd.port, 3000);
    setup.onStop(() => proxy.stop());
    const nodes = [
      { id: "beta", kind: "connection", name: "beta", host: "127.0.0.1", port: sshd.port, username: sshd.user, protocol: "ssh", parentId: null },
    ];
    writeFileSync(join(dataDir, "connections.json"), JSON.stringify({ nodes }, null, 2));
  }
  app = await setup.app({ dataDir });
  await requireCommand(app, "ssh_connect");
  x = xinput(app);
});

const allTerminalText = async () => {
  let text = "";
  for (const id of await sessionIds(app)) text += await terminalText(app, id);
  return text;
};

// Where the keyboard is, and the active panel.
const place = () => keyboardPlace(app);

const dialogShown = () => app.eval(() => !!document.querySelector(".modal"));
const localRow = (name) => `.file-pane-local .file-row[data-name="${name}"]`;
const remoteRow = (name) => `.file-pane-remote .file-row[data-name="${name}"]`;

let files; // the Files panel's session
let other; // a second session, the last active terminal

test("setup: a Files panel beside its session, and a local shell that was the last active terminal", async (t) => {
  if (skip) return t.skip(skip);
  await openFilesPanel(app, sshd);
  [files] = await sessionIds(app);
  await waitForPrompt(app, files);
  await setField(app, ".file-pane-local .file-pane-path input", local);
  await app.wd.sendKeys(await find(app, ".file-pane-local .file-pane-path input"), ENTER);
  await waitFor("the local folder", () => app.eval((css) => !!document.querySelector(css), localRow("keep")));
  const known = await sessionIds(app);
  await clickButton(app, "Local");
  other = await newSessionAfter(app, known);
  await waitForPrompt(app, other);
  await x.click(`[data-session-id="${other}"] .xterm-screen`);
  await waitFor("the local shell's keyboard", async () => (await place()).where === `terminal ${other}`);
});

// Gives the local Files list the keyboard by a real click on its ".." row.
async function focusLocalList() {
  await x.click(".file-pane-local .file-row-updir");
  await waitFor("the local list's keyboard", async () => (await place()).where === "local list");
  return (await place()).active;
}

const overlayCorner = { x: 6, y: 300 };

// Each dialog, opened as the user opens it, and each way of closing it.
const dialogs = [
  ["About, its close button", ".topbar button[aria-label='About Ostrel']", () => x.click(".modal-about .modal-head button[title=Close]")],
  ["About, a press on the backdrop", ".topbar button[aria-label='About Ostrel']", async () => {
    await sleep(600);
    await x.moveTo(overlayCorner);
    x.run("click", 1);
  }],
  ["Session logs, Done", ".topbar button[aria-label='Session logs']", () => clickButton(app, "Done", ".modal")],
  ["Session logs, its close button", ".topbar button[aria-label='Session logs']", () => x.click(".modal-logs .modal-head button[title=Close]")],
  ["Transfers, Done", ".topbar .transfers-button", () => clickButton(app, "Done", ".modal")],
  ["Create vault, Escape", ".topbar .vault-toggle", () => x.key("Escape")],
  ["Create vault, a press on the backdrop", ".topbar .vault-toggle", async () => {
    await sleep(600);
    await x.moveTo(overlayCorner);
    x.run("click", 1);
  }],
  ["the password prompt of a tree row's Connect, Escape", "connect", () => x.key("Escape")],
  ["New folder, a name typed and Enter", ".sidebar button[title='New folder']", () => {
    x.type("made-by-enter");
    x.key("Return");
  }],
  ["File already exists, Skip", "upload", () => x.click('[role="alertdialog"] .btn-ghost')],
  ["File already exists, Enter on Overwrite", "upload", () => x.key("Return")],
];

let typed = 0;
for (const [name, opener, close] of dialogs) {
  test(`after ${name}: the Files list has the keyboard again and a typed line reaches no terminal`, async (t) => {
    if (skip || !other) return t.skip(skip ?? "no setup");
    const active = await focusLocalList();
    if (opener === "upload") {
      // The row's menu, by a right click: "Upload to remote" asks about the remote namesake.
      await x.click(localRow("same.txt"), { button: 3, at: "left" });
      await waitFor("the entry menu", () => app.eval(() => !!document.querySelector(".term-ctx-menu")));
      await app.eval(() =>
        [...document.querySelectorAll(".term-ctx-menu button")].find((b) => b.textContent === "Upload to remote").setAttribute("data-e2e-upload", "1"),
      );
      await x.click("[data-e2e-upload]");
    } else if (opener === "connect") {
      // The row's own Connect button, shown under the pointer.
      const button = ".tree-row[data-node-id=beta] button[title=Connect]";
      await x.moveTo(await pointOf(app, ".tree-row[data-node-id=beta]"));
      await waitFor("the row's buttons", () => app.eval((css) => document.querySelector(css)?.getBoundingClientRect().width > 0, button));
      await x.click(button);
    } else {
      await x.click(opener);
    }
    await waitFor("the dialog", dialogShown);
    await close();
    await waitFor("the dialog closed", async () => !(await dialogShown()));
    await waitFor("the keyboard back in the local list", async () => (await place()).where === "local list", 5000);
    assert.equal((await place()).active, active, "the active panel stayed");
    const mark = `kp${++typed}z`;
    x.type(`echo ${mark}`);
    x.key("Return");
    await sleep(800);
    assert.doesNotMatch(await allTerminalText(), new RegExp(mark), "no terminal got the typed line");
    assert.deepEqual(await place(), { where: "local list", active });
  });
}

test("a double click on a dialog's backdrop over a tree row or a Files folder opens nothing", async (t) => {
  if (skip || !other) return t.skip(skip ?? "no setup");
  const remotePath = () => app.eval(() => document.querySelector(".file-pane-remote .file-pane-path input").value);
  const before = await remotePath();
  const sessions = (await sessionIds(app)).length;
  for (const target of [".tree-row[data-node-id=beta]", remoteRow("keep"), localRow("keep")]) {
    const point = await pointOf(app, target);
    await x.click(".topbar button[aria-label='About Ostrel']");
    await waitFor("the dialog", dialogShown);
    await sleep(700);
    await x.moveTo(point);
    x.run("click", "--repeat", 2, "--delay", 80, 1);
    await waitFor("the dialog closed", async () => !(await dialogShown()));
    await sleep(1500);
    assert.equal(await dialogShown(), false, `no prompt opened under ${target}`);
    assert.equal(await remotePath(), before, "no folder entered");
    assert.ok(await app.eval((css) => !!document.querySelector(css), localRow("keep")), "the local folder was not entered");
    assert.equal((await sessionIds(app)).length, sessions, "no session opened");
  }
});

test("a double click on a dialog's close button over a remote folder closes it and enters nothing", async (t) => {
  if (skip || !other) return t.skip(skip ?? "no setup");
  const remotePath = () => app.eval(() => document.querySelector(".file-pane-remote .file-pane-path input").value);
  const before = await remotePath();
  const close = ".modal-about .modal-head button[title=Close]";
  await x.click(".topbar button[aria-label='About Ostrel']");
  await waitFor("the dialog", dialogShown);
  const beneath = await app.eval((css) => {
    const r = document.querySelector(css).getBoundingClientRect();
    const row = document.elementsFromPoint(r.x + r.width / 2, r.y + r.height / 2).find((e) => e.matches(".file-row.dir"));
    return row?.closest(".file-pane-remote") ? row.dataset.name : null;
  }, close);
  assert.ok(beneath, "a remote folder row lies beneath the close button");
  await sleep(700);
  await x.doubleClick(close);
  await waitFor("the dialog closed", async () => !(await dialogShown()));
  await sleep(1500);
  assert.equal(await remotePath(), before, `${beneath} was not entered`);
});

// The key held down for 1.5 s by the X server's own auto-repeat, as a user's finger does.
async function holdKey(key) {
  x.run("keydown", key);
  await sleep(1500);
  x.run("keyup", key);
  await sleep(800);
}

test("a held key repeats in a terminal (the X server's auto-repeat is on)", async (t) => {
  if (skip || !other) return t.skip(skip ?? "no setup");
  await x.click(`[data-session-id="${other}"] .xterm-screen`);
  await waitFor("the local shell's keyboard", async () => (await place()).where === `terminal ${other}`);
  await holdKey("q");
  assert.match(await terminalText(app, other), /q{8,}/, "the held key repeated in the terminal");
  x.key("ctrl+u");
});

// Each held key on what it acts on, and what must still be there after it.
const held = [
  ["Delete on a local Files folder", "Delete", () => localRow("keep"), () => join(local, "keep", "inside", "data.txt")],
  ["Delete on a remote Files folder", "Delete", () => remoteRow("keep"), () => join(sshd.home, "keep", "inside", "data.txt")],
  ["Enter on a tree row's Delete button", "Return", () => ".tree-row[data-node-id=beta] .icon-btn.danger", null],
];
for (const [name, key, target, file] of held) {
  test(`a held ${name} deletes nothing`, async (t) => {
    if (skip || !other) return t.skip(skip ?? "no setup");
    if (file) {
      await x.click(target(), { at: "left" });
      await waitFor("the folder selected", () => app.eval((c) => document.querySelector(c)?.getAttribute("aria-selected") === "true", target()));
    } else {
      // The button holds the keyboard as after Tab from its row.
      await x.click(".tree-row[data-node-id=beta]");
      await app.eval((c) => document.querySelector(c).focus(), target());
    }
    await holdKey(key);
    await sleep(1500); // time for a delete to reach the disk or the server, had one been sent
    if (file) assert.ok(existsSync(file()), "the folder and its contents are still there");
    const rowCss = file ? target() : ".tree-row[data-node-id=beta]";
    assert.ok(await app.eval((c) => !!document.querySelector(c), rowCss), "its row is still there");
  });
}

// A key let go while another program held the keyboard is never released to the window; its
// next press, not a repeat, is a press of its own and acts on the button that has the keyboard.
for (const key of ["Return", "space"]) {
  test(`${key} let go while another program held the keyboard presses a dialog's button afterwards`, async (t) => {
    if (skip || !other) return t.skip(skip ?? "no setup");
    await x.click(`[data-session-id="${other}"] .xterm-screen`);
    await waitFor("the local shell's keyboard", async () => (await place()).where === `terminal ${other}`);
    x.run("keydown", key);
    const pressed = Date.now();
    await whileKeyboardTaken(app, () => x.run("keyup", key));
    await x.click(".topbar button[aria-label='Session logs']");
    await waitFor("the dialog's Done with the keyboard", () =>
      app.eval(() => document.activeElement?.matches(".modal .modal-actions button") && document.activeElement.textContent === "Done"),
    );
    // The engine takes this press for a repeat of the key it never saw let go; it comes later
    // than a held key's repeat would (1 s at most), as the user's next press does.
    await sleep(Math.max(0, pressed + 2500 - Date.now()));
    x.key(key);
    await waitFor(`the dialog closed by ${key}`, async () => !(await dialogShown()), 5000);
    x.key("ctrl+u");
  });
}

test("a double click on a tree row's Delete button on a page busy as its second press comes in deletes nothing", async (t) => {
  if (skip || !other) return t.skip(skip ?? "no setup");
  const button = ".tree-row[data-node-id=beta] .icon-btn.danger";
  await x.moveTo(await pointOf(app, ".tree-row[data-node-id=beta]"));
  await waitFor("the row's buttons", () => app.eval((css) => document.querySelector(css)?.getBoundingClientRect().width > 0, button));
  // The page is busy for 550 ms as the second press comes in: its click is handled that late.
  await app.eval(() => {
    const hold = (e) => {
      if (e.detail < 2) return;
      window.removeEventListener("mousedown", hold, true);
      const end = performance.now() + 550;
      while (performance.now() < end);
    };
    window.addEventListener("mousedown", hold, true);
  });
  await x.doubleClick(button);
  await sleep(1000);
  assert.ok(await app.eval(() => !!document.querySelector(".tree-row[data-node-id=beta]")), "the row is still there");
  assert.ok(await app.eval((css) => document.querySelector(css)?.classList.contains("confirming"), button), "still armed");
});

test("after Ctrl+B o the Files list that has the keyboard is framed, every time", async (t) => {
  if (skip || !other) return t.skip(skip ?? "no setup");
  const framed = () =>
    app.eval(() => {
      const el = document.activeElement;
      return el?.matches(".file-list") ? getComputedStyle(el).boxShadow : null;
    });
  await x.click(`[data-session-id="${files}"] .xterm-screen`);
  await waitFor("the terminal's keyboard", async () => (await place()).where === `terminal ${files}`);
  for (let i = 0; i < 4; i++) {
    x.key("ctrl+b");
    x.key("o");
    const shadow = await waitFor("a Files list with the keyboard", framed);
    assert.notEqual(shadow, "none", `try ${i + 1}: the list is framed`);
    if (i === 0) await saveScreenshot(app, "keyboard-place-framed-list.png");
    x.key("ctrl+b");
    x.key("Left");
    await waitFor("the terminal's keyboard", async () => (await place()).where.startsWith("terminal"));
  }
});

test("a connect completing while the user types in the Files path field leaves the keyboard there", async (t) => {
  if (skip || !other) return t.skip(skip ?? "no setup");
  // The slow server's key is trusted first, with a session of its own.
  let known = await sessionIds(app);
  await quickConnectSsh(app, { ...sshd, port: proxy.port });
  await trustNewHostKey(app);
  const first = await newSessionAfter(app, known);
  await waitForPrompt(app, first);
  // The Files panel is shown and its local path field is where the user types.
  await x.click(`.dv-tab:has([data-panel-id="files-${files}"])`);
  known = await sessionIds(app);
  await quickConnectSsh(app, { ...sshd, port: proxy.port });
  await x.click(".file-pane-local .file-pane-path input");
  await app.eval(() => {
    const input = document.querySelector(".file-pane-local .file-pane-path input");
    input.select();
  });
  let text = "";
  const letters = "abcdefghijklmnopqrstuvwxyz";
  let opened = null;
  for (let i = 0; i < 200 && !opened; i++) {
    x.type(letters[i % 26]);
    text += letters[i % 26];
    await sleep(60);
    const now = await sessionIds(app);
    opened = now.find((id) => !known.includes(id)) ?? null;
  }
  assert.ok(opened, "the slow connect completed");
  x.type("tail");
  text += "tail";
  await sleep(800);
  assert.equal((await place()).where, "local path", "the path field kept the keyboard");
  assert.equal(await app.eval(() => document.querySelector(".file-pane-local .file-pane-path input").value), text);
  assert.doesNotMatch(await terminalText(app, opened), /tail/);
  assert.ok(await app.eval((id) => !!document.querySelector(`.dv-tab [data-panel-id="${id}"]`), opened), "the new panel is shown");
});
