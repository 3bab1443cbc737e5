// Terminal sessions in the window: opening them by quick connect, answering the host-key and
// password dialogs, typing into a terminal and waiting for what it shows.
import { clickButton, click, ENTER, find, setField } from "./page.mjs";
import { waitFor } from "./wait.mjs";

// Fails when the build lacks a command the test needs (called without arguments, a known
// command only refuses them): a missing connect command is a fault, never a reason to skip.
export async function requireCommand(app, name) {
  const r = await app.call(name, {});
  if (!r.ok && /not found/i.test(String(r.error))) throw new Error(`the build has no command ${name}: ${r.error}`);
}

export const sessionIds = (app) =>
  app.eval(() => [...document.querySelectorAll(".terminal-wrap")].map((e) => e.getAttribute("data-session-id")));

// What the terminal shows, or "" while there is no such terminal.
export const terminalText = (app, id) => app.eval((sid) => window.ostrelAutomation?.terminalText(sid) ?? "", id);

export const terminalSize = (app, id) => app.eval((sid) => window.ostrelAutomation?.terminalSize(sid) ?? null, id);

// The id of a terminal panel that is not among `known`, once one opens.
export const newSessionAfter = (app, known) =>
  waitFor("a new terminal panel", async () => (await sessionIds(app)).find((id) => !known.includes(id)));

// Types `text` and Enter into the terminal.
export async function typeLine(app, id, text) {
  await app.wd.sendKeys(await find(app, `[data-session-id="${id}"] textarea`), text + ENTER);
}

// Waits until the terminal's text matches `pattern`; returns the text. A time-out names the
// end of what the terminal showed.
export async function waitForText(app, id, pattern, what = String(pattern)) {
  let text = "";
  try {
    return await waitFor(`${what} in terminal ${id}`, async () => {
      text = await terminalText(app, id);
      return pattern.test(text) ? text : null;
    });
  } catch (e) {
    e.message += `\n--- the terminal's last lines ---\n${text.split("\n").slice(-12).join("\n")}`;
    throw e;
  }
}

// Whatever the shell's prompt, an answered echo proves the terminal is live. The answer is
// computed, so the line typed (echoed by the terminal before the shell runs) never matches it;
// it is not anchored to the line's start, since a line typed before the shell's first prompt
// is answered right after that prompt.
export async function waitForPrompt(app, id) {
  const mark = `ready-${Math.random().toString(36).slice(2, 8)}`;
  await typeLine(app, id, `echo ${mark}-$((6*7))`);
  await waitForText(app, id, new RegExp(`${mark}-42\\r?$`, "m"), "the shell's answer");
}

// Fills the quick-connect form for the test sshd and submits it.
export async function quickConnectSsh(app, sshd) {
  await setField(app, ".qc-host", "127.0.0.1");
  await setField(app, ".qc-port", String(sshd.port));
  await setField(app, ".qc-user", sshd.user);
  await setField(app, ".qc-pass", sshd.password);
  await click(app, ".quick-connect button[type=submit]");
}

// Sets the quick-connect form's protocol ("ssh" or "telnet").
export async function chooseProtocol(app, protocol) {
  await app.eval((p) => {
    const select = document.querySelector(".qc-protocol");
    const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
    set.call(select, p);
    select.dispatchEvent(new Event("change", { bubbles: true }));
  }, protocol);
}

// Switches the quick-connect form to Telnet and connects to 127.0.0.1:`port`.
export async function quickConnectTelnet(app, port) {
  await chooseProtocol(app, "telnet");
  await setField(app, ".qc-host", "127.0.0.1");
  await setField(app, ".qc-port", String(port));
  await click(app, ".quick-connect button[type=submit]");
}

// Answers the dialog about a server's unknown host key with "Trust & connect".
export async function trustNewHostKey(app) {
  await waitFor("the new-key dialog", () => app.eval(() => !!document.querySelector(".modal.modal-hostkey")));
  await clickButton(app, "Trust & connect");
}

// An SSH session to the test sshd by quick connect (its new host key trusted), and the top bar's
// Files button, a real click once the session enables it, opens the Files panel on the remote home.
export async function openFilesPanel(app, sshd, timeoutMs = 20_000) {
  await quickConnectSsh(app, sshd);
  await trustNewHostKey(app);
  await waitFor("a terminal", () => app.eval(() => !!document.querySelector(".terminal-wrap")), timeoutMs);
  await waitFor(
    "the Files button",
    () => app.eval(() => [...document.querySelectorAll(".topbar button")].some((b) => b.textContent.trim() === "Files" && !b.disabled)),
    timeoutMs,
  );
  await clickButton(app, "Files", ".topbar");
  await waitFor("the remote home", () => app.eval(() => !!document.querySelector(".file-pane-remote .file-pane-path input")?.value), timeoutMs);
}

export const waitForPasswordPrompt = (app) =>
  waitFor("the password prompt", () => app.eval(() => !!document.querySelector(".modal input[type=password]")));

// Types the password and Enter into the open dialog's password field.
export async function enterPassword(app, password) {
  await app.wd.sendKeys(await find(app, ".modal input[type=password]"), password + ENTER);
}
