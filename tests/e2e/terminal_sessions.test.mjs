// The workspace's main road in the real window: quick connect to a real sshd, host-key dialogs,
// typing, resizing, closing and reconnecting, broadcast, local and Telnet shells.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { before, describe, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { click, clickButton, setField } from "./lib/page.mjs";
import {
  chooseProtocol,
  enterPassword,
  requireCommand,
  newSessionAfter,
  quickConnectSsh,
  quickConnectTelnet,
  sessionIds,
  terminalSize,
  trustNewHostKey,
  typeLine,
  waitForPasswordPrompt,
  waitForPrompt,
  waitForText,
} from "./lib/sessions.mjs";
import { startTelnetd } from "./lib/telnetd.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";

const setup = fileSetup();
let app;
let sshd;
// Why the SSH tests cannot run here, or null.
let sshSkip = null;

before(async () => {
  sshd = setup.sshd();
  app = await setup.app();
  if (sshd.skip) sshSkip = sshd.skip;
  await requireCommand(app, "ssh_connect");
});

async function disconnected(id) {
  const r = await app.call("ssh_write", { id, dataB64: "" });
  return !r.ok && r.error === `no such session: ${id}`;
}

describe("SSH sessions against a real server", () => {
  let first;
  let second;

  test("quick connect to a new host asks about the key; Trust & connect opens a live terminal", async (t) => {
    if (sshSkip) return t.skip(sshSkip);
    const before = await sessionIds(app);
    await quickConnectSsh(app, sshd);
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

    await clickButton(app, "Trust & connect");
    first = await newSessionAfter(app, before);
    await waitForText(app, first, new RegExp(`${sshd.user}@|[$#] ?$`, "m"), "the prompt");
    await typeLine(app, first, "echo $((6*7))");
    await waitForText(app, first, /^42$/m, "42");
  });

  test("resizing the window changes the remote terminal's size", async (t) => {
    if (sshSkip || !first) return t.skip(sshSkip ?? "no session");
    const sizeLine = async () => {
      const mark = Math.random().toString(36).slice(2, 8);
      await typeLine(app, first, `echo sz-${mark} $(stty size)`);
      const text = await waitForText(app, first, new RegExp(`^sz-${mark} \\d+ \\d+$`, "m"), "stty size");
      return text.match(new RegExp(`^sz-${mark} (\\d+) (\\d+)$`, "m")).slice(1).join(" ");
    };
    const local = await terminalSize(app, first);
    assert.equal(await sizeLine(), `${local.rows} ${local.cols}`);
    await app.wd.session("POST", "/window/rect", { width: 900, height: 600 });
    await waitFor("a refit", async () => (await terminalSize(app, first)).cols < local.cols);
    // The server follows the terminal's grid once the refits settle.
    await waitFor("the new size on the server", async () => {
      const now = await terminalSize(app, first);
      return now.cols < local.cols && (await sizeLine()) === `${now.rows} ${now.cols}`;
    });
    await app.wd.session("POST", "/window/rect", { width: 1280, height: 800 });
    await waitFor("the old size again", async () => (await terminalSize(app, first)).cols === local.cols);
  });

  test("a second session splits the workspace; Broadcast sends one line to both", async (t) => {
    if (sshSkip || !first) return t.skip(sshSkip ?? "no session");
    const before = await sessionIds(app);
    await setField(app, ".qc-pass", sshd.password);
    await click(app, ".quick-connect button[type=submit]");
    second = await newSessionAfter(app, before); // the key is known now: no dialog
    await waitForPrompt(app, second);

    await click(app, ".broadcast-toggle");
    await waitFor("the broadcast outline", () =>
      app.eval(() => document.querySelectorAll(".terminal-wrap.broadcast .broadcast-badge").length === 2),
    );
    await typeLine(app, second, "echo bc-$((40+2))");
    await waitForText(app, first, /^bc-42$/m, "the broadcast line");
    await waitForText(app, second, /^bc-42$/m, "the broadcast line");
    await click(app, ".broadcast-toggle");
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
    await saveScreenshot(app, "workspace-split-terminals.png");
  });

  test("exit shows the closed line; Reconnect opens a new live session in its place", async (t) => {
    if (sshSkip || !second) return t.skip(sshSkip ?? "no session");
    await typeLine(app, second, "exit");
    await waitForText(app, second, /\[session closed: [^\]]+\]/, "the closed line");
    await waitFor("the dimmed terminal", () =>
      app.eval((id) => !!document.querySelector(`.terminal-wrap.disconnected[data-session-id="${id}"]`), second),
    );
    const before = await sessionIds(app);
    await app.eval((id) => {
      const hostEl = document.querySelector(`[data-session-id="${id}"] .terminal-host`);
      const r = hostEl.getBoundingClientRect();
      hostEl.dispatchEvent(
        new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.x + 40, clientY: r.y + 40 }),
      );
    }, second);
    await waitFor("the Reconnect menu", () => app.eval(() => !!document.querySelector(".term-ctx-menu")));
    await clickButton(app, "Reconnect");
    // The password prompt asks again (the session had no stored credential).
    await waitForPasswordPrompt(app);
    await enterPassword(app, sshd.password);
    const renewed = await newSessionAfter(app, before);
    await waitForPrompt(app, renewed);
    assert.ok(!(await sessionIds(app)).includes(second), "the old panel was replaced");
    second = renewed;
  });

  test("closing a tab ends its session in the back end", async (t) => {
    if (sshSkip || !second) return t.skip(sshSkip ?? "no session");
    assert.equal(await disconnected(second), false);
    await app.eval((id) => document.querySelector(`[data-panel-id="${id}"] .dv-default-tab-action`).click(), second);
    await waitFor("the session's end", () => disconnected(second));
    assert.ok(!(await sessionIds(app)).includes(second));
  });

  test("a changed host key shows the changed-key dialog; forgetting asks to verify the new key", async (t) => {
    if (sshSkip || !first) return t.skip(sshSkip ?? "no session");
    sshd.restartWithNewHostKey();
    await setField(app, ".qc-pass", sshd.password);
    await click(app, ".quick-connect button[type=submit]");
    const dialog = await waitFor("the changed-key dialog", () =>
      app.eval(() => {
        const d = document.querySelector(".modal.modal-danger");
        return d && { text: d.textContent, focused: document.activeElement?.textContent };
      }),
    );
    assert.match(dialog.text, /HOST KEY CHANGED/);
    assert.ok(dialog.text.includes(sshd.hostKeyFingerprint), "the offered fingerprint is shown");
    assert.equal(dialog.focused, "Keep refusing");
    await clickButton(app, "Forget host & re-verify");
    const again = await waitFor("the new-key dialog", () =>
      app.eval(() => document.querySelector(".modal.modal-hostkey:not(.modal-danger)")?.textContent ?? null),
    );
    assert.ok(again.includes(sshd.hostKeyFingerprint));
    await clickButton(app, "Cancel");
    // The forgotten key stays forgotten: the next attempt meets the key as new, not as changed.
    await setField(app, ".qc-pass", sshd.password);
    await click(app, ".quick-connect button[type=submit]");
    await waitFor("the new-key dialog again", () =>
      app.eval(() => !!document.querySelector(".modal.modal-hostkey:not(.modal-danger)")),
    );
    await clickButton(app, "Cancel");
  });
});

describe("other session kinds from the top bar", () => {
  test("Local opens a shell", async () => {
    await requireCommand(app, "local_connect");
    const before = await sessionIds(app);
    await clickButton(app, "Local");
    const id = await newSessionAfter(app, before);
    await waitForPrompt(app, id);
    // The program keeps its own files private; the shell gets the mask the user started it with.
    const mask = readFileSync("/proc/self/status", "utf8").match(/^Umask:\s*(\d+)/m)[1];
    await typeLine(app, id, "echo mask-$(umask)");
    await waitForText(app, id, new RegExp(`mask-${mask}\\r?$`, "m"), `the user's mask ${mask}`);
  });

  test("Telnet opens a session through the quick-connect form", async () => {
    await requireCommand(app, "telnet_connect");
    const telnetd = await startTelnetd();
    try {
      const before = await sessionIds(app);
      await quickConnectTelnet(app, telnetd.port);
      const id = await newSessionAfter(app, before);
      await waitForPrompt(app, id);
    } finally {
      telnetd.stop();
    }
  });
});

// The pid of the shell behind a terminal, as the shell itself reports it.
async function shellPid(id) {
  await typeLine(app, id, "echo pid-$$");
  const text = await waitForText(app, id, /pid-\d+\r?$/m, "the shell's pid");
  return Number(text.match(/pid-(\d+)\r?$/m)[1]);
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

describe("a page that loads again", () => {
  test("ends every session of the page before it, on the server and on this machine", async (t) => {
    if (sshSkip) return t.skip(sshSkip);
    await requireCommand(app, "local_connect");
    let known = await sessionIds(app);
    await chooseProtocol(app, "ssh");
    await quickConnectSsh(app, sshd);
    // The key may have been forgotten by an earlier test: trusted again if asked.
    const sshId = await waitFor("the SSH terminal", async () => {
      if (await app.eval(() => !!document.querySelector(".modal.modal-hostkey"))) await trustNewHostKey(app);
      return (await sessionIds(app)).find((id) => !known.includes(id));
    });
    await waitForPrompt(app, sshId);
    // The server runs here, on 127.0.0.1: the remote shell is a process of this machine.
    const remoteShell = await shellPid(sshId);
    known = await sessionIds(app);
    await clickButton(app, "Local");
    const localId = await newSessionAfter(app, known);
    await waitForPrompt(app, localId);
    const localShell = await shellPid(localId);
    assert.ok(alive(remoteShell) && alive(localShell));

    await app.wd.navigate(await app.wd.url());
    await app.waitForPage();
    assert.deepEqual(await sessionIds(app), []);
    await waitFor("both shells to end", () => !alive(remoteShell) && !alive(localShell));
    assert.equal((await app.call("ssh_write", { id: sshId, dataB64: "" })).error, `no such session: ${sshId}`);
    assert.equal((await app.call("local_write", { id: localId, dataB64: "" })).error, `no such session: ${localId}`);
  });
});
