// The workspace's main road in the real window: quick connect to a real sshd, host-key dialogs,
// typing, resizing, closing and reconnecting, broadcast, local and Telnet shells.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { freePort, startApp } from "./lib/harness.mjs";
import { killPid } from "./lib/display.mjs";
import { startSshd } from "../fixtures/sshd/sshd-fixture.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ENTER = "\uE007";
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
// Why the SSH tests cannot run here, or null.
let sshSkip = null;

// A kind of session is in this build when its connect command is known (called without
// arguments, a known command only refuses them).
async function missingCommand(name) {
  const r = await app.call(name, {});
  return !r.ok && /not found/i.test(String(r.error));
}

before(async () => {
  sshd = startSshd();
  app = await startApp();
  if (sshd.skip) sshSkip = sshd.skip;
  else if (await missingCommand("ssh_connect")) sshSkip = "SSH sessions are not in this build";
});
after(async () => {
  await app?.stop();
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

// W3C element references (the key is fixed by the WebDriver standard).
const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
async function find(css) {
  const value = await app.wd.session("POST", "/element", { using: "css selector", value: css });
  return value[ELEMENT_KEY];
}

const sessionIds = () =>
  app.eval(() => [...document.querySelectorAll(".terminal-wrap")].map((e) => e.getAttribute("data-session-id")));
const terminalText = (id) => app.eval((sid) => window.ostrelAutomation?.terminalText(sid) ?? null, id);
const terminalSize = (id) => app.eval((sid) => window.ostrelAutomation?.terminalSize(sid) ?? null, id);

async function newSessionAfter(known) {
  return waitFor("a new terminal panel", async () => (await sessionIds()).find((id) => !known.includes(id)));
}

async function setField(css, value) {
  const el = await find(css);
  await app.wd.session("POST", `/element/${el}/clear`, {});
  if (value !== "") await app.wd.sendKeys(el, value);
}

async function click(css) {
  await app.wd.click(await find(css));
}

async function clickButton(text) {
  const id = await app.eval((t) => {
    const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === t);
    if (!b) return null;
    b.setAttribute("data-e2e-target", t);
    return t;
  }, text);
  assert.ok(id, `no button "${text}"`);
  await click(`button[data-e2e-target="${text}"]`);
}

async function quickConnectSsh() {
  await setField(".qc-host", "127.0.0.1");
  await setField(".qc-port", String(sshd.port));
  await setField(".qc-user", sshd.user);
  await setField(".qc-pass", sshd.password);
  await click(".quick-connect button[type=submit]");
}

async function typeLine(id, text) {
  const el = await find(`[data-session-id="${id}"] textarea`);
  await app.wd.sendKeys(el, text + ENTER);
}

async function waitForText(id, pattern, what = String(pattern)) {
  return waitFor(`${what} in terminal ${id}`, async () => {
    const text = await terminalText(id);
    return text !== null && pattern.test(text) ? text : null;
  });
}

async function waitForPrompt(id) {
  // Whatever the shell's prompt, an answered echo proves the terminal is live.
  const mark = `ready-${Math.random().toString(36).slice(2, 8)}`;
  await typeLine(id, `echo ${mark}`);
  await waitForText(id, new RegExp(`^${mark}$`, "m"), "the shell's answer");
}

async function disconnected(id) {
  const r = await app.call("ssh_write", { id, dataB64: "" });
  return !r.ok && r.error === `no such session: ${id}`;
}

describe("SSH sessions against a real server", () => {
  let first;
  let second;

  test("quick connect to a new host asks about the key; Trust & connect opens a live terminal", async (t) => {
    if (sshSkip) return t.skip(sshSkip);
    const before = await sessionIds();
    await quickConnectSsh();
    const dialog = await waitFor("the new-key dialog", () =>
      app.eval(() => {
        const d = document.querySelector(".modal.modal-hostkey");
        return d && { cls: d.className, text: d.textContent, focused: document.activeElement?.textContent };
      }),
    );
    assert.equal(dialog.cls, "modal modal-hostkey");
    assert.match(dialog.text, /Verify host key — 127\.0\.0\.1:\d+/);
    assert.ok(dialog.text.includes(sshd.hostKeyFingerprint), "the dialog shows the server's fingerprint");
    assert.equal(dialog.focused, "Cancel");
    // The address went to the history and the password field was cleared.
    assert.equal(await app.eval(() => document.querySelector(".qc-pass").value), "");

    await clickButton("Trust & connect");
    first = await newSessionAfter(before);
    await waitForText(first, new RegExp(`${sshd.user}@|[$#] ?$`, "m"), "the prompt");
    await typeLine(first, "echo $((6*7))");
    await waitForText(first, /^42$/m, "42");
  });

  test("resizing the window changes the remote terminal's size", async (t) => {
    if (sshSkip || !first) return t.skip(sshSkip ?? "no session");
    const sizeLine = async () => {
      const mark = Math.random().toString(36).slice(2, 8);
      await typeLine(first, `echo sz-${mark} $(stty size)`);
      const text = await waitForText(first, new RegExp(`^sz-${mark} \\d+ \\d+$`, "m"), "stty size");
      return text.match(new RegExp(`^sz-${mark} (\\d+) (\\d+)$`, "m")).slice(1).join(" ");
    };
    const local = await terminalSize(first);
    assert.equal(await sizeLine(), `${local.rows} ${local.cols}`);
    await app.wd.session("POST", "/window/rect", { width: 900, height: 600 });
    await waitFor("a refit", async () => (await terminalSize(first)).cols < local.cols);
    // The server follows the terminal's grid once the refits settle.
    await waitFor("the new size on the server", async () => {
      const now = await terminalSize(first);
      return now.cols < local.cols && (await sizeLine()) === `${now.rows} ${now.cols}`;
    });
    await app.wd.session("POST", "/window/rect", { width: 1280, height: 800 });
    await waitFor("the old size again", async () => (await terminalSize(first)).cols === local.cols);
  });

  test("a second session splits the workspace; Broadcast sends one line to both", async (t) => {
    if (sshSkip || !first) return t.skip(sshSkip ?? "no session");
    const before = await sessionIds();
    await setField(".qc-pass", sshd.password);
    await click(".quick-connect button[type=submit]");
    second = await newSessionAfter(before); // the key is known now: no dialog
    await waitForPrompt(second);

    await click(".broadcast-toggle");
    await waitFor("the broadcast outline", () =>
      app.eval(() => document.querySelectorAll(".terminal-wrap.broadcast .broadcast-badge").length === 2),
    );
    await typeLine(second, "echo bc-$((40+2))");
    await waitForText(first, /^bc-42$/m, "the broadcast line");
    await waitForText(second, /^bc-42$/m, "the broadcast line");
    await click(".broadcast-toggle");
    await waitFor("broadcast off", () => app.eval(() => !document.querySelector(".terminal-wrap.broadcast")));

    const rects = await app.eval(() =>
      [...document.querySelectorAll(".terminal-wrap")].map((e) => {
        const r = e.getBoundingClientRect();
        return { x: Math.round(r.x), w: Math.round(r.width) };
      }),
    );
    assert.equal(rects.length, 2);
    assert.notEqual(rects[0].x, rects[1].x, "the two terminals sit side by side");
    await sleep(300);
    writeFileSync(join(artifactsDir(), "workspace-split-terminals.png"), await app.wd.screenshot());
  });

  test("exit shows the closed line; Reconnect opens a new live session in its place", async (t) => {
    if (sshSkip || !second) return t.skip(sshSkip ?? "no session");
    await typeLine(second, "exit");
    await waitForText(second, /\[session closed: [^\]]+\]/, "the closed line");
    await waitFor("the dimmed terminal", () =>
      app.eval((id) => !!document.querySelector(`.terminal-wrap.disconnected[data-session-id="${id}"]`), second),
    );
    const before = await sessionIds();
    await app.eval((id) => {
      const hostEl = document.querySelector(`[data-session-id="${id}"] .terminal-host`);
      const r = hostEl.getBoundingClientRect();
      hostEl.dispatchEvent(
        new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.x + 40, clientY: r.y + 40 }),
      );
    }, second);
    await waitFor("the Reconnect menu", () => app.eval(() => !!document.querySelector(".term-ctx-menu")));
    await clickButton("Reconnect");
    // The password prompt asks again (the session had no stored credential).
    await waitFor("the password prompt", () => app.eval(() => !!document.querySelector(".modal input[type=password]")));
    await app.wd.sendKeys(await find(".modal input[type=password]"), sshd.password + ENTER);
    const renewed = await newSessionAfter(before);
    await waitForPrompt(renewed);
    assert.ok(!(await sessionIds()).includes(second), "the old panel was replaced");
    second = renewed;
  });

  test("closing a tab ends its session in the back end", async (t) => {
    if (sshSkip || !second) return t.skip(sshSkip ?? "no session");
    assert.equal(await disconnected(second), false);
    await app.eval((id) => document.querySelector(`[data-panel-id="${id}"] .dv-default-tab-action`).click(), second);
    await waitFor("the session's end", () => disconnected(second));
    assert.ok(!(await sessionIds()).includes(second));
  });

  test("a changed host key shows the changed-key dialog; forgetting asks to verify the new key", async (t) => {
    if (sshSkip || !first) return t.skip(sshSkip ?? "no session");
    sshd.restartWithNewHostKey();
    await setField(".qc-pass", sshd.password);
    await click(".quick-connect button[type=submit]");
    const dialog = await waitFor("the changed-key dialog", () =>
      app.eval(() => {
        const d = document.querySelector(".modal.modal-danger");
        return d && { text: d.textContent, focused: document.activeElement?.textContent };
      }),
    );
    assert.match(dialog.text, /HOST KEY CHANGED/);
    assert.ok(dialog.text.includes(sshd.hostKeyFingerprint), "the offered fingerprint is shown");
    assert.equal(dialog.focused, "Keep refusing");
    await clickButton("Forget host & re-verify");
    const again = await waitFor("the new-key dialog", () =>
      app.eval(() => document.querySelector(".modal.modal-hostkey:not(.modal-danger)")?.textContent ?? null),
    );
    assert.ok(again.includes(sshd.hostKeyFingerprint));
    await clickButton("Cancel");
    // The forgotten key stays forgotten: the next attempt meets the key as new, not as changed.
    await setField(".qc-pass", sshd.password);
    await click(".quick-connect button[type=submit]");
    await waitFor("the new-key dialog again", () =>
      app.eval(() => !!document.querySelector(".modal.modal-hostkey:not(.modal-danger)")),
    );
    await clickButton("Cancel");
  });
});

describe("other session kinds from the top bar", () => {
  test("Local opens a shell", async (t) => {
    if (await missingCommand("local_connect")) return t.skip("local shells are not in this build");
    const before = await sessionIds();
    await clickButton("Local");
    const id = await newSessionAfter(before);
    await waitForPrompt(id);
  });

  test("Telnet opens a session through the quick-connect form", async (t) => {
    if (await missingCommand("telnet_connect")) return t.skip("Telnet is not in this build");
    const port = await freePort();
    const telnetd = spawn("busybox", ["telnetd", "-F", "-b", `127.0.0.1:${port}`, "-l", "/bin/sh"], { stdio: "ignore" });
    try {
      await sleep(300);
      const before = await sessionIds();
      await app.eval(() => {
        const select = document.querySelector(".qc-protocol");
        const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
        set.call(select, "telnet");
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await setField(".qc-host", "127.0.0.1");
      await setField(".qc-port", String(port));
      await click(".quick-connect button[type=submit]");
      const id = await newSessionAfter(before);
      await waitForPrompt(id);
    } finally {
      killPid(telnetd.pid, "SIGKILL");
    }
  });
});
