// Workspace save and restore, and the Ctrl+B keys, in the real window: an SSH session and a
// Telnet session side by side survive a restart of the program on the same data folder.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { click, CONTROL } from "./lib/page.mjs";
import {
  enterPassword,
  requireCommand,
  newSessionAfter,
  quickConnectSsh,
  quickConnectTelnet,
  sessionIds,
  terminalText,
  trustNewHostKey,
  waitForPrompt,
} from "./lib/sessions.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";

const setup = fileSetup();
let app;
let sshd;
let telnetd;
let skip = null;

before(async () => {
  sshd = setup.sshd();
  telnetd = await setup.telnetd();
  app = await setup.app();
  if (sshd.skip) skip = sshd.skip;
  await requireCommand(app, "ssh_connect");
  await requireCommand(app, "telnet_connect");
});

const activeSession = () =>
  app.eval(() => document.querySelector(".dv-active-group .terminal-wrap")?.getAttribute("data-session-id") ?? null);

const terminalBoxes = () =>
  app.eval(() =>
    [...document.querySelectorAll(".terminal-wrap")].map((e) => {
      const r = e.getBoundingClientRect();
      return { id: e.getAttribute("data-session-id"), x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width) };
    }),
  );

const tabTitles = () =>
  app.eval(() => [...document.querySelectorAll(".dv-tab")].map((t) => t.textContent.trim()).sort());

let firstTitles;

test("an SSH and a Telnet session side by side; Ctrl+B then h moves the focus left", async (t) => {
  if (skip) return t.skip(skip);
  let before = await sessionIds(app);
  await quickConnectSsh(app, sshd);
  await trustNewHostKey(app);
  const ssh = await newSessionAfter(app, before);
  await waitForPrompt(app, ssh);

  before = await sessionIds(app);
  await quickConnectTelnet(app, telnetd.port);
  const telnet = await newSessionAfter(app, before);
  await waitForPrompt(app, telnet);

  const boxes = await terminalBoxes();
  assert.equal(boxes.length, 2);
  assert.ok(boxes[0].x !== boxes[1].x && boxes[0].y === boxes[1].y, "the two terminals sit side by side");
  assert.equal(await activeSession(), telnet);

  // Ctrl+B arms the prefix (the chip shows), then "h" focuses the group on the left.
  await app.wd.actions([
    { type: "key", id: "kb", actions: [{ type: "keyDown", value: CONTROL }, { type: "keyDown", value: "b" }, { type: "keyUp", value: "b" }, { type: "keyUp", value: CONTROL }] },
  ]);
  await waitFor("the PREFIX chip", () => app.eval(() => document.querySelector(".prefix-chip")?.textContent === "PREFIX"));
  await app.wd.actions([{ type: "key", id: "kb", actions: [{ type: "keyDown", value: "h" }, { type: "keyUp", value: "h" }] }]);
  await app.wd.releaseActions();
  await waitFor("the focus on the left group", async () => (await activeSession()) === ssh);
  assert.equal(await app.eval(() => !!document.querySelector(".prefix-chip")), false);
  // The "h" went to no terminal.
  assert.doesNotMatch(await terminalText(app, telnet), /\bh$/m);

  // The workspace is saved half a second after the last change. (Key order is read in the
  // page: objects do not keep it on their way through the driver.)
  const saved = await waitFor("the saved workspace", () =>
    app.eval(() => {
      const v = JSON.parse(localStorage.getItem("ostrel.workspace.v1") ?? "null");
      const ids = v ? Object.keys(v.sessions) : [];
      return ids.length === 2 ? { ids, sessions: v.sessions } : null;
    }),
  );
  assert.deepEqual(saved.ids, [ssh, telnet]);
  assert.equal(saved.sessions[telnet].protocol, "telnet");
  assert.equal("password" in saved.sessions[ssh], false);
  firstTitles = await tabTitles();
});

test("after a restart the empty workspace restores both sessions in the same layout", async (t) => {
  if (skip || !firstTitles) return t.skip(skip ?? "no saved workspace");
  await app.restart();
  await waitFor("the restore button", () =>
    app.eval(() => [...document.querySelectorAll(".watermark-restore")].some((b) => b.textContent.includes("Restore last workspace (2 sessions)"))),
  );
  await sleep(300);
  await saveScreenshot(app, "workspace-watermark.png");
  await click(app, ".watermark-restore");

  // The SSH session had no stored credential: the password prompt asks for it.
  const prompt = await waitFor("the restore prompt", () =>
    app.eval(() => document.querySelector(".modal .modal-title")?.textContent ?? null),
  );
  assert.equal(prompt, `Connect — restore ${sshd.user}@127.0.0.1`);
  await enterPassword(app, sshd.password);

  await waitFor("two restored terminals", async () => (await sessionIds(app)).length === 2);
  const notice = await waitFor("the notice", () => app.eval(() => document.querySelector(".notice-chip")?.textContent ?? null));
  assert.equal(notice, "workspace restored — 2 sessions");
  const boxes = await terminalBoxes();
  assert.ok(boxes[0].x !== boxes[1].x && boxes[0].y === boxes[1].y, "the restored terminals sit side by side again");
  assert.deepEqual(await tabTitles(), firstTitles);
  for (const { id } of boxes) await waitForPrompt(app, id);
  await sleep(300);
  await saveScreenshot(app, "workspace-restored.png");
});
