// Workspace save and restore, and the Ctrl+B keys, in the real window: an SSH session and a
// Telnet session side by side survive a restart of the program on the same data folder.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { freePort, startApp } from "./lib/harness.mjs";
import { killPid } from "./lib/display.mjs";
import { startSshd } from "../fixtures/sshd/sshd-fixture.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ENTER = "\uE007";
const CONTROL = "\uE009";
const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function artifactsDir() {
  const build = process.env.OSTREL_APP
    ? resolve(dirname(process.env.OSTREL_APP), "../..")
    : resolve(here, "../../build");
  const dir = join(build, "test-artifacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

let app;
let sshd;
let telnetd;
let telnetPort;
let skip = null;

async function missingCommand(name) {
  const r = await app.call(name, {});
  return !r.ok && /not found/i.test(String(r.error));
}

before(async () => {
  sshd = startSshd();
  telnetPort = await freePort();
  telnetd = spawn("busybox", ["telnetd", "-F", "-b", `127.0.0.1:${telnetPort}`, "-l", "/bin/sh"], { stdio: "ignore" });
  app = await startApp();
  if (sshd.skip) skip = sshd.skip;
  else if (await missingCommand("ssh_connect")) skip = "SSH sessions are not in this build";
  else if (await missingCommand("telnet_connect")) skip = "Telnet is not in this build";
});
after(async () => {
  await app?.stop();
  if (telnetd) killPid(telnetd.pid, "SIGKILL");
  if (sshd && !sshd.skip) sshd.stop();
});

async function waitFor(what, fn, timeoutMs = 15_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

async function find(css) {
  const value = await app.wd.session("POST", "/element", { using: "css selector", value: css });
  return value[ELEMENT_KEY];
}

async function setField(css, value) {
  const el = await find(css);
  await app.wd.session("POST", `/element/${el}/clear`, {});
  if (value !== "") await app.wd.sendKeys(el, value);
}

const click = async (css) => app.wd.click(await find(css));

async function clickButton(pattern) {
  const found = await app.eval((source) => {
    const re = new RegExp(source);
    const b = [...document.querySelectorAll("button")].find((x) => re.test(x.textContent.trim()));
    if (!b) return false;
    b.setAttribute("data-e2e-target", "1");
    return true;
  }, pattern.source);
  assert.ok(found, `no button matching ${pattern}`);
  await click(`button[data-e2e-target="1"]`);
  await app.eval(() => document.querySelector('[data-e2e-target="1"]')?.removeAttribute("data-e2e-target"));
}

const sessionIds = () =>
  app.eval(() => [...document.querySelectorAll(".terminal-wrap")].map((e) => e.getAttribute("data-session-id")));
const terminalText = (id) => app.eval((sid) => window.ostrelAutomation?.terminalText(sid) ?? null, id);
const activeSession = () =>
  app.eval(() => document.querySelector(".dv-active-group .terminal-wrap")?.getAttribute("data-session-id") ?? null);

async function newSessionAfter(known) {
  return waitFor("a new terminal panel", async () => (await sessionIds()).find((id) => !known.includes(id)));
}

async function waitForPrompt(id) {
  const mark = `ready-${Math.random().toString(36).slice(2, 8)}`;
  const el = await find(`[data-session-id="${id}"] textarea`);
  await app.wd.sendKeys(el, `echo ${mark}${ENTER}`);
  await waitFor(`the shell's answer in ${id}`, async () => new RegExp(`^${mark}\\r?$`, "m").test((await terminalText(id)) ?? ""));
}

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
  let before = await sessionIds();
  await setField(".qc-host", "127.0.0.1");
  await setField(".qc-port", String(sshd.port));
  await setField(".qc-user", sshd.user);
  await setField(".qc-pass", sshd.password);
  await click(".quick-connect button[type=submit]");
  await waitFor("the new-key dialog", () => app.eval(() => !!document.querySelector(".modal.modal-hostkey")));
  await clickButton(/^Trust & connect$/);
  const ssh = await newSessionAfter(before);
  await waitForPrompt(ssh);

  before = await sessionIds();
  await app.eval(() => {
    const select = document.querySelector(".qc-protocol");
    const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
    set.call(select, "telnet");
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await setField(".qc-host", "127.0.0.1");
  await setField(".qc-port", String(telnetPort));
  await click(".quick-connect button[type=submit]");
  const telnet = await newSessionAfter(before);
  await waitForPrompt(telnet);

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
  assert.doesNotMatch((await terminalText(telnet)) ?? "", /\bh$/m);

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
  writeFileSync(join(artifactsDir(), "workspace-watermark.png"), await app.wd.screenshot());
  await click(".watermark-restore");

  // The SSH session had no stored credential: the password prompt asks for it.
  const prompt = await waitFor("the restore prompt", () =>
    app.eval(() => document.querySelector(".modal .modal-title")?.textContent ?? null),
  );
  assert.equal(prompt, `Connect — restore ${sshd.user}@127.0.0.1`);
  await app.wd.sendKeys(await find(".modal input[type=password]"), sshd.password + ENTER);

  await waitFor("two restored terminals", async () => (await sessionIds()).length === 2);
  const notice = await waitFor("the notice", () => app.eval(() => document.querySelector(".notice-chip")?.textContent ?? null));
  assert.equal(notice, "workspace restored — 2 sessions");
  const boxes = await terminalBoxes();
  assert.ok(boxes[0].x !== boxes[1].x && boxes[0].y === boxes[1].y, "the restored terminals sit side by side again");
  assert.deepEqual(await tabTitles(), firstTitles);
  for (const { id } of boxes) await waitForPrompt(id);
  await sleep(300);
  writeFileSync(join(artifactsDir(), "workspace-restored.png"), await app.wd.screenshot());
});
