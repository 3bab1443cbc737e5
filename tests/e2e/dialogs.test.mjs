// Dialogs and the keyboard in the real window, with real X keys and clicks: a dialog holds the
// keyboard while it is open and hands it back to the terminal when it closes, the Ctrl+B keys
// keep still behind it, and a restore asks one password after the other.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { clickButton } from "./lib/page.mjs";
import {
  newSessionAfter,
  quickConnectSsh,
  requireCommand,
  sessionIds,
  trustNewHostKey,
  waitForPrompt,
  waitForText,
} from "./lib/sessions.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, xinput } from "./lib/xinput.mjs";

const conn = (id, name) => ({ id, kind: "connection", name, host: "127.0.0.1", port: 22, username: "u", protocol: "ssh", parentId: null });

const setup = fileSetup();
let app;
let sshd;
let dataDir;
let x;

before(async () => {
  dataDir = setup.tempDir("ostrel-dialogs-e2e-");
  writeFileSync(join(dataDir, "connections.json"), JSON.stringify({ nodes: [conn("c-a", "alpha"), conn("c-b", "beta")] }, null, 2));
  sshd = setup.sshd();
  app = await setup.app({ dataDir });
  x = xinput(app);
  await requireCommand(app, "ssh_connect");
});

// Where the keyboard is: inside the open dialog, in a terminal (by its session), or elsewhere.
const focusPlace = () =>
  app.eval(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    if (el.closest(".modal")) return "dialog";
    const term = el.closest(".terminal-wrap");
    return term ? `terminal ${term.getAttribute("data-session-id")}` : `${el.tagName.toLowerCase()}.${el.className}`;
  });

// A local shell whose terminal has the keyboard (the X pointer clicked into it).
async function focusedLocalShell() {
  const known = await sessionIds(app);
  await clickButton(app, "Local");
  const id = await newSessionAfter(app, known);
  await waitForPrompt(app, id);
  await x.click(`[data-session-id="${id}"] .xterm-screen`);
  await waitFor("the terminal to have the keyboard", async () => (await focusPlace()) === `terminal ${id}`);
  return id;
}

// Typed by the X keyboard, an echo proves where the keys went.
async function typedTextReaches(id) {
  const mark = `back${Math.random().toString(36).slice(2, 7)}`;
  x.type(`echo ${mark}-$((6*7))`);
  x.key("Return");
  await waitForText(app, id, new RegExp(`${mark}-42\\r?$`, "m"), "the typed command's answer");
}

let shell;

test("Bulk edit holds Tab and Shift+Tab inside; Escape closes it and the terminal has the keyboard again", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  shell = await focusedLocalShell();
  await x.click('.sidebar-tools button[title="Select multiple connections to bulk edit"]');
  await waitFor("bulk-select mode", () => app.eval(() => !!document.querySelector(".bulk-bar")));
  await x.click('.tree-row[data-node-id="c-a"]');
  await x.click('.tree-row[data-node-id="c-b"]');
  await waitFor("two connections checked", () => app.eval(() => document.querySelector(".bulk-bar span")?.textContent === "2 selected"));
  await x.click(".bulk-bar .btn-primary");
  await waitFor("the bulk editor", () => app.eval(() => !!document.querySelector('[aria-label="Bulk edit connections"]')));
  await waitFor("the first check box to have the keyboard", () =>
    app.eval(() => document.activeElement?.matches('.modal input[type="checkbox"]') ?? false),
  );
  // Both check boxes open their choices: more controls to walk through.
  x.key("space");
  for (let i = 0; i < 14; i++) {
    x.key(i < 10 ? "Tab" : "shift+Tab");
    assert.equal(await focusPlace(), "dialog", `after key ${i + 1} the keyboard left the dialog`);
  }
  // The focused control is marked.
  const outline = await app.eval(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.notEqual(outline, "none", "the focused control shows no focus mark");
  x.key("Return"); // whatever the focused control does, no shell opens behind the dialog
  assert.deepEqual(await sessionIds(app), [shell]);
  if (await app.eval(() => !!document.querySelector('[aria-label="Bulk edit connections"]'))) {
    await waitFor("the keyboard in the dialog", async () => (await focusPlace()) === "dialog");
    x.key("Escape");
  }
  await waitFor("the bulk editor to close", () => app.eval(() => !document.querySelector('[aria-label="Bulk edit connections"]')));
  await waitFor("the terminal to have the keyboard back", async () => (await focusPlace()) === `terminal ${shell}`);
  await typedTextReaches(shell);
  await x.click('.sidebar-tools button[title="Exit bulk select"]');
});

test("Ctrl+B x with About open closes nothing; Done gives the keyboard back to the terminal", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  if (!shell) shell = await focusedLocalShell();
  await x.click(`[data-session-id="${shell}"] .xterm-screen`);
  await x.click(".topbar button[title='About Ostrel']");
  await waitFor("About with the keyboard on Done", () =>
    app.eval(() => document.activeElement?.closest(".modal-about") !== null && document.activeElement?.textContent === "Done"),
  );
  x.key("ctrl+b");
  x.key("x");
  x.key("ctrl+b");
  x.key("z");
  // Give the keys their time to arrive; nothing is expected to change.
  await sleep(600);
  assert.deepEqual(await sessionIds(app), [shell], "the terminal behind the dialog is still there");
  assert.equal(await app.eval(() => !!document.querySelector(".prefix-chip")), false, "the prefix did not arm");
  assert.equal(await app.eval(() => !!document.querySelector(".modal-about")), true, "About is still open");
  assert.equal(await focusPlace(), "dialog");
  x.key("Return");
  await waitFor("About to close", () => app.eval(() => !document.querySelector(".modal-about")));
  await waitFor("the terminal to have the keyboard back", async () => (await focusPlace()) === `terminal ${shell}`);
  await typedTextReaches(shell);
});

test("the connection editor names an empty required field beside it; a port of 22a saves 22", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const stored = () => JSON.parse(readFileSync(join(dataDir, "connections.json"), "utf8")).nodes;
  await x.click('.sidebar-tools button[title="New connection"]');
  await waitFor("the editor with the keyboard in Name", () =>
    app.eval(() => document.activeElement?.matches('.modal input[placeholder="web-01"]') ?? false),
  );
  x.type("lab box");
  x.key("Tab", "Tab"); // protocol, then host
  x.key("Tab"); // port: left empty for now
  x.type("22a");
  x.key("Return");
  const messages = () => app.eval(() => [...document.querySelectorAll(".modal .field-error")].map((e) => e.textContent));
  await waitFor("the messages beside Host and Username", async () => (await messages()).length === 2);
  assert.deepEqual(await messages(), ["Enter a host", "Enter a username"]);
  assert.equal(await app.eval(() => document.activeElement?.getAttribute("name")), "host", "the keyboard goes to the first empty field");
  x.type("10.0.4.17");
  await waitFor("the host message to go", async () => (await messages()).length === 1);
  await x.click('.modal input[name="username"]');
  x.type("ops");
  x.key("Return");
  await waitFor("the editor to close", () => app.eval(() => !document.querySelector(".modal")));
  const node = await waitFor("the saved connection", () => stored().find((n) => n.name === "lab box"));
  assert.equal(node.host, "10.0.4.17");
  assert.equal(node.port, 22);
  assert.equal(node.username, "ops");
});

test("restoring two password SSH sessions asks both passwords in turn, then shows both and saves again", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  // Two SSH sessions typed in by password; the local shell of the tests above is closed first.
  await app.eval(() => localStorage.removeItem("ostrel.workspace.v1"));
  let known = await sessionIds(app);
  await quickConnectSsh(app, sshd);
  await trustNewHostKey(app);
  const a = await newSessionAfter(app, known);
  known = await sessionIds(app);
  await quickConnectSsh(app, sshd);
  const b = await newSessionAfter(app, known);
  await waitForPrompt(app, b);
  const savedIds = (want) =>
    app.eval((ids) => {
      const v = JSON.parse(localStorage.getItem("ostrel.workspace.v1") ?? "null");
      const got = v ? Object.keys(v.sessions) : [];
      return got.length === ids.length && ids.every((id) => got.includes(id));
    }, want);
  await waitFor("both SSH sessions saved", () => savedIds([a, b]));
  // Only the two SSH sessions are saved (a local shell never is).
  await app.restart();
  x = xinput(app);
  await waitFor("the restore button", () =>
    app.eval(() => document.querySelector(".watermark-restore")?.textContent.includes("(2 sessions)") ?? false),
  );
  await x.click(".watermark-restore");

  for (const turn of ["first", "second"]) {
    await waitFor(`the ${turn} prompt with the keyboard`, () =>
      app.eval(() => {
        const el = document.activeElement;
        if (!el?.matches(".modal input[type=password]") || el.dataset.answered) return false;
        el.dataset.answered = "1";
        return true;
      }),
    );
    x.type(sshd.password);
    x.key("Return");
  }
  await waitFor("two restored terminals", async () => (await sessionIds(app)).length === 2);
  const notice = await waitFor("the notice", () => app.eval(() => document.querySelector(".notice-chip")?.textContent ?? null));
  assert.equal(notice, "workspace restored — 2 sessions");
  assert.equal(await app.eval(() => !!document.querySelector(".modal")), false, "no prompt is left");
  const restored = await sessionIds(app);
  for (const id of restored) await waitForPrompt(app, id);
  // The restore has ended: the next layout change (Ctrl+B z and back) saves the workspace again,
  // under the new ids.
  await x.click(`[data-session-id="${restored[0]}"] .xterm-screen`);
  for (const key of ["ctrl+b", "z", "ctrl+b", "z"]) x.key(key);
  await waitFor("the restored sessions saved", () => savedIds(restored));
  await saveScreenshot(app, "dialogs-restored-two.png");
});
