// The keyboard has one owner, in the real window with real X input against a real sshd: every menu
// (a tab's, a tree folder's, a Files entry's and folder's, a closed terminal's, the theme menu and
// the local-shell chooser), however it closes (Escape, a click outside, a harmless choice), leaves
// the keyboard where it was before the press that opened it (a Files list, a text field, another
// session's terminal): a typed `x echo m` and Return land there whole and nowhere else; a dialog
// gives it back there too. A session that opens behind a dialog never takes the keyboard: every
// letter typed in the dialog's field stays, and when the dialog closes the keyboard goes back
// where it was.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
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
  waitForText,
} from "./lib/sessions.mjs";
import { startSlowProxy } from "./lib/slowProxy.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";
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
  const dataDir = setup.tempDir("ostrel-keyboard-owner-e2e-");
  local = setup.tempDir("ostrel-keyboard-owner-local-");
  if (!skip) {
    mkdirSync(join(local, "keep"));
    mkdirSync(join(sshd.home, "keep"));
    writeFileSync(join(local, "same.txt"), "same\n");
    proxy = await startSlowProxy(sshd.port, 3000);
    setup.onStop(() => proxy.stop());
    const nodes = [
      { id: "empty", kind: "folder", name: "empty folder", parentId: null },
      { id: "slow", kind: "connection", name: "slow", host: "127.0.0.1", port: proxy.port, username: sshd.user, protocol: "ssh", parentId: null },
    ];
    writeFileSync(join(dataDir, "connections.json"), JSON.stringify({ nodes }, null, 2));
  }
  app = await setup.app({ dataDir });
  await requireCommand(app, "ssh_connect");
  x = xinput(app);
});

const where = async () => (await keyboardPlace(app)).where;
const menuShown = () => app.eval(() => !!document.querySelector(".term-ctx-menu"));
const dialogShown = () => app.eval(() => !!document.querySelector(".modal"));
const filterValue = () => app.eval(() => document.querySelector(".tree-filter input").value);

let ssh; // the SSH session with the Files panel: "a terminal of another session"
let shell; // a live local shell: the other session whose tab and terminal the menus are on
let closed; // a local shell that has ended: its terminal has a menu

test("setup: an SSH session with its Files panel, a local shell and an ended one", async (t) => {
  if (skip) return t.skip(skip);
  await openFilesPanel(app, sshd);
  [ssh] = await sessionIds(app);
  await waitForPrompt(app, ssh);
  await setField(app, ".file-pane-local .file-pane-path input", local);
  await app.wd.sendKeys(await find(app, ".file-pane-local .file-pane-path input"), ENTER);
  await waitFor("the local folder", () => app.eval(() => !!document.querySelector('.file-pane-local .file-row[data-name="same.txt"]')));
  let known = await sessionIds(app);
  await clickButton(app, "Local");
  shell = await newSessionAfter(app, known);
  await waitForPrompt(app, shell);
  known = await sessionIds(app);
  await clickButton(app, "Local");
  closed = await newSessionAfter(app, known);
  await waitForPrompt(app, closed);
  await x.click(`[data-session-id="${closed}"] .xterm-screen`);
  x.type("exit");
  x.key("Return");
  await waitForText(app, closed, /session closed/, "the shell's end");
  await saveScreenshot(app, "keyboard-owner-setup.png");
});

// Where the keyboard starts: put there by a real click, and what the typed line must do there.
const starts = {
  "a Files list": {
    async put() {
      await x.click(".file-pane-local .file-row-updir");
      await waitFor("the local list's keyboard", async () => (await where()) === "local list");
    },
    async landed(mark) {
      assert.equal(await where(), "local list");
      for (const id of await sessionIds(app)) assert.doesNotMatch(await terminalText(app, id), new RegExp(mark), `terminal ${id} got nothing`);
    },
  },
  "a text field": {
    async put() {
      await x.click(".tree-filter input");
      await waitFor("the filter's keyboard", async () => (await where()) === "filter");
    },
    async landed(mark) {
      assert.equal(await where(), "filter");
      assert.equal(await filterValue(), `x echo ${mark}`, "the field has every letter");
      for (const id of await sessionIds(app)) assert.doesNotMatch(await terminalText(app, id), new RegExp(mark), `terminal ${id} got nothing`);
      x.key("ctrl+a");
      x.key("BackSpace");
      await waitFor("the filter emptied", async () => (await filterValue()) === "");
    },
  },
  "another session's terminal": {
    async put() {
      await x.click(`[data-session-id="${ssh}"] .xterm-screen`);
      await waitFor("the SSH terminal's keyboard", async () => (await where()) === `terminal ${ssh}`);
    },
    async landed(mark) {
      assert.equal(await where(), `terminal ${ssh}`);
      // The whole line reached the SSH server's shell, the x with it (the narrow terminal wraps it).
      await waitFor("the whole line's answer", async () =>
        (await terminalText(app, ssh)).replace(/\r?\n/g, "").includes(`$ x echo ${mark}-bash: x: command not found`),
      );
      for (const id of [shell, closed]) assert.doesNotMatch(await terminalText(app, id), new RegExp(mark), `terminal ${id} got nothing`);
    },
  },
};

// Clicks the menu entry with this text.
async function choose(text) {
  await app.eval((t) => {
    const entry = [...document.querySelectorAll(".term-ctx-menu [role^=menuitem]")].find((b) => b.textContent.trim() === t);
    entry.setAttribute("data-e2e-choice", "1");
  }, text);
  await x.click("[data-e2e-choice]");
}

// Each menu, opened as the user opens it, and its harmless choice where it has one.
const menus = [
  ["the tab menu of another session", () => x.click(`.dv-tab:has([data-panel-id="${shell}"])`, { button: 3 }), async () => {
    await choose("Rename tab");
    await waitFor("the rename field", () => app.eval(() => document.activeElement?.matches(".tab-rename-form input")));
    x.key("Escape");
  }],
  ["a tree folder's menu", () => x.click(".tree-row.folder[data-node-id=empty]", { button: 3 }), () => choose("Connect all in folder")],
  ["a Files entry's menu", () => x.click('.file-pane-remote .file-row[data-name="keep"]', { button: 3, at: "left" }), () => choose("Copy full path")],
  ["a Files folder's menu", async () => {
    const point = await app.eval(() => {
      const r = document.querySelector(".file-pane-local .file-list").getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.bottom - 12) };
    });
    await x.moveTo(point);
    x.run("click", 3);
  }, null],
  ["an ended terminal's menu", () => x.click(`[data-session-id="${closed}"] .xterm-screen`, { button: 3 }), null],
  ["the theme menu", () => x.click(".theme-toggle"), async () => {
    await app.eval(() => document.querySelector(".theme-menu .theme-option:not(.active)").setAttribute("data-e2e-choice", "1"));
    await x.click("[data-e2e-choice]");
  }],
  ["the local-shell chooser", () => x.click('button[aria-label="Choose a different local shell"]'), null],
];

const closings = [
  ["Escape", () => x.key("Escape")],
  ["a click outside", () => x.click(".brand")],
  ["a choice", (choice) => choice()],
];

let n = 0;
for (const [menu, open, choice] of menus) {
  for (const [closing, close] of closings) {
    if (closing === "a choice" && !choice) continue;
    test(`${menu}, closed by ${closing}, leaves the keyboard where it was`, async (t) => {
      if (skip || !closed) return t.skip(skip ?? "no setup");
      for (const [start, { put, landed }] of Object.entries(starts)) {
        await put();
        await open();
        await waitFor("the menu", menuShown);
        await close(choice);
        await waitFor("the menu closed", async () => !(await menuShown()));
        await sleep(150);
        const mark = `m${++n}k`;
        x.type(`x echo ${mark}`);
        x.key("Return");
        await sleep(700);
        assert.equal(await dialogShown(), false, `${start}: no dialog opened`);
        await landed(mark).catch((e) => {
          e.message = `${start}: ${e.message}`;
          throw e;
        });
      }
    });
  }
}

// Dialogs, each closed one way, from each starting place.
const shownDialogs = [
  ["About, its close button", ".topbar button[aria-label='About Ostrel']", () => x.click(".modal-about .modal-head button[title=Close]")],
  ["Create vault, Escape", ".topbar .vault-toggle", () => x.key("Escape")],
  ["New connection, a name typed and Escape", ".sidebar button[title='New connection']", () => {
    x.type("never-saved");
    x.key("Escape");
  }],
];
for (const [name, opener, close] of shownDialogs) {
  test(`after ${name}, the keyboard is where it was`, async (t) => {
    if (skip || !closed) return t.skip(skip ?? "no setup");
    for (const [start, { put, landed }] of Object.entries(starts)) {
      await put();
      await x.click(opener);
      await waitFor("the dialog", dialogShown);
      await sleep(150);
      await close();
      await waitFor("the dialog closed", async () => !(await dialogShown()));
      await sleep(150);
      const mark = `m${++n}k`;
      x.type(`x echo ${mark}`);
      x.key("Return");
      await sleep(700);
      await landed(mark).catch((e) => {
        e.message = `${start}: ${e.message}`;
        throw e;
      });
    }
  });
}

// Opens a dialog over the Files list and waits for its field to have the keyboard.
const dialogs = [
  ["New connection's name", async () => {
    await x.click(".sidebar button[title='New connection']");
    await waitFor("the name field's keyboard", () => app.eval(() => document.activeElement?.matches(".modal input[name=name]")));
  }, () => app.eval(() => document.querySelector(".modal input[name=name]").value)],
  ["a saved connection's password prompt", async () => {
    const button = ".tree-row[data-node-id=slow] button[title=Connect]";
    await x.moveTo(await pointOf(app, ".tree-row[data-node-id=slow]"));
    await waitFor("the row's buttons", () => app.eval((css) => document.querySelector(css)?.getBoundingClientRect().width > 0, button));
    await x.click(button);
    await waitFor("the password field's keyboard", () => app.eval(() => !!document.activeElement?.matches(".modal input[type=password]")));
  }, () => app.eval(() => document.querySelector(".modal input[type=password]").value)],
];

test("setup: the slow server's key is trusted", async (t) => {
  if (skip || !closed) return t.skip(skip ?? "no setup");
  const known = await sessionIds(app);
  await quickConnectSsh(app, { ...sshd, port: proxy.port });
  await trustNewHostKey(app);
  await waitForPrompt(app, await newSessionAfter(app, known));
});

for (const [name, openDialog, fieldValue] of dialogs) {
  test(`a session opening behind ${name} takes no keyboard: the field keeps every letter, and the keyboard goes back`, async (t) => {
    if (skip || !closed) return t.skip(skip ?? "no setup");
    const known = await sessionIds(app);
    await quickConnectSsh(app, { ...sshd, port: proxy.port });
    await starts["a Files list"].put();
    await openDialog();
    let typed = "";
    const letters = "my-important-server-name-";
    let opened = null;
    for (let i = 0; i < 200 && !opened; i++) {
      const c = letters[i % letters.length];
      x.type(c);
      typed += c;
      await sleep(50);
      opened = (await sessionIds(app)).find((id) => !known.includes(id)) ?? null;
    }
    assert.ok(opened, "the slow connect completed behind the dialog");
    x.type("tail");
    typed += "tail";
    await sleep(600);
    assert.equal(await where(), "dialog", "the dialog kept the keyboard");
    assert.equal(await fieldValue(), typed, "the field has every letter");
    assert.doesNotMatch(await terminalText(app, opened), /tail/, "the new terminal got nothing");
    x.key("Escape");
    await waitFor("the dialog closed", async () => !(await dialogShown()));
    await waitFor("the keyboard back in the Files list", async () => (await where()) === "local list", 5000);
    const mark = `m${++n}k`;
    x.type(`x echo ${mark}`);
    x.key("Return");
    await sleep(700);
    await starts["a Files list"].landed(mark);
  });
}
