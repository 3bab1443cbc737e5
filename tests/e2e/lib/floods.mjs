// Local shells flooding the window with `yes`, and how long the user waits on them: Ctrl+C and a
// typed command, or a single key, given through real X input (xdotool) to the focused terminal,
// timed from the keys to what the terminal shows. The moment is noted in the page (a 5 ms timer
// reading the terminal's last lines), so the driver's own round trips do not count.
//
//   const x = xinput(app);
//   const id = await openLocalShell(app);
//   startYes(app, id);
//   await waitForFlood(app, id);
//   const { ms } = await ctrlCAnswer(app, x, id);
import { Buffer } from "node:buffer";
import { execFile, execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { clickButton, find } from "./page.mjs";
import { newSessionAfter, sessionIds, waitForPrompt, waitForText } from "./sessions.mjs";
import { terminalTail } from "./roundTrips.mjs";
import { sleep, waitFor } from "./wait.mjs";

// Where quick connect and "Local" put the next panel, as the user picks it: "right", "below" or
// "within" (the same group, as a tab).
export async function chooseSplit(app, where) {
  await app.wd.click(await find(app, `.qc-split option[value="${where}"]`));
  await waitFor(`the split choice ${where}`, () => app.eval((w) => document.querySelector(".qc-split")?.value === w, where));
}

// A local shell in a new panel, once it answers.
export async function openLocalShell(app) {
  const known = await sessionIds(app);
  await clickButton(app, "Local");
  const id = await newSessionAfter(app, known);
  await waitForPrompt(app, id);
  return id;
}

// Writes `text` to the session (`kind` "local", "ssh" or "telnet") as the panel's keys would
// (set-up, not the input measured).
export const writeTo = (app, id, text, kind = "local") =>
  app.invoke(`${kind}_write`, { id, dataB64: Buffer.from(text, "utf8").toString("base64") });

export const startYes = (app, id) => writeTo(app, id, "yes\r");

// The pid of the one child of `parent` named `name`, or null.
function childNamed(parent, name) {
  try {
    const pids = execFileSync("pgrep", ["-P", String(parent), "-x", name], { encoding: "utf8" }).trim().split("\n");
    return pids.length === 1 ? Number(pids[0]) : null;
  } catch {
    return null;
  }
}

// A process that is gone, or a zombie left for its parent to reap.
export function ended(pid) {
  if (!existsSync(`/proc/${pid}`)) return true;
  try {
    return /^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, "utf8"));
  } catch {
    return true;
  }
}

// Starts `yes` in the session's shell, wherever that runs on this machine (sshd, telnetd, a local
// shell), and finds it there (`pgrep`, as a child of the shell, whose pid the shell tells first):
// the program's pid.
export async function startYesOnServer(app, id, kind) {
  const mark = `shell${Math.random().toString(36).slice(2, 8)}`;
  await writeTo(app, id, `echo ${mark}-$$\r`, kind);
  const text = await waitForText(app, id, new RegExp(`^${mark}-(\\d+)\\s*$`, "m"), "the shell's pid");
  const shell = Number(text.match(new RegExp(`^${mark}-(\\d+)\\s*$`, "m"))[1]);
  await writeTo(app, id, "yes\r", kind);
  return waitFor("the program yes", () => childNamed(shell, "yes"));
}

// Until the terminal shows nothing but `yes` lines, then `settleMs` more for the queues to fill.
export async function waitForFlood(app, id, settleMs = 1500) {
  await waitFor("the flood on screen", async () => {
    const lines = await terminalTail(app, id, 4);
    return lines.length >= 3 && lines.every((l) => l === "y");
  }, 60_000);
  await sleep(settleMs);
}

// Starts the page's watch: for a line of the terminal's last 40 equal to `line`, or, given
// `before`, for a last line that ends with `line` and is no longer `before`. `seenAt` answers the
// page's clock at that moment, and when the page handled the first key (`firstKey`, a
// KeyboardEvent key).
function watchInPage(sid, line, before, firstKey) {
  const w = (window.__lineWatch = { at: 0, keyAt: 0, run: true });
  const keyed = typeof before === "string";
  const onKey = (e) => {
    if (w.keyAt || e.key !== firstKey) return;
    w.keyAt = Date.now();
    window.removeEventListener("keydown", onKey, true);
  };
  window.addEventListener("keydown", onKey, true);
  const tick = () => {
    if (!w.run) return;
    const tail = window.ostrelAutomation?.terminalTail(sid, keyed ? 1 : 40) ?? [];
    const last = tail[tail.length - 1] ?? "";
    if (keyed ? last !== before && last.endsWith(line) : tail.includes(line)) {
      w.at = Date.now();
      w.line = last;
      w.run = false;
      return;
    }
    setTimeout(tick, 5);
  };
  setTimeout(tick, 0);
  return true;
}

async function seenAt(app, what, timeoutMs) {
  try {
    return await waitFor(what, () => app.eval(() => (window.__lineWatch.at ? window.__lineWatch : null)), timeoutMs);
  } finally {
    await app.eval(() => (window.__lineWatch.run = false));
  }
}

// Gives the terminal the keyboard focus with a real click on it.
export const focusTerminal = (x, id) => x.click(`[data-session-id="${id}"] .terminal-host`);

// The ms from the first key to what was waited for. The key counts from when the page handled
// it, or from the end of xdotool's call (`sent`) when that came first (a busy page handles keys
// late): the start of xdotool's process is left out, and a busy page's delay is not.
function elapsed(seen, sent) {
  return Math.round(seen.at - (seen.keyAt ? Math.min(seen.keyAt, sent) : sent));
}

// Ctrl+C, then `echo stopped$((1+1))` and Enter, typed into the focused terminal of `id` in one
// run of keys: the ms from Ctrl+C reaching the window to the answer "stopped2" on screen. Given
// the pid of the flooding program, also `goneMs`, from the key to that program's end (watched
// every 2 ms while the keys go and the answer comes), or null when it outlived the answer.
export async function ctrlCAnswer(app, x, id, timeoutMs = 180_000, program = null) {
  await app.eval(watchInPage, id, "stopped2", null, "c");
  let goneAt = 0;
  const watch = program ? setInterval(() => void (goneAt ||= ended(program) ? Date.now() : 0), 2) : null;
  try {
    // Not waited for in a blocking call: the program's end is watched meanwhile.
    await new Promise((resolve, reject) =>
      execFile("xdotool", ["key", "ctrl+c", "type", "--delay", "1", "echo stopped$((1+1))\n"], { env: { ...process.env, DISPLAY: app.display.display } }, (e) =>
        e ? reject(e) : resolve(),
      ),
    );
    const sent = Date.now();
    const seen = await seenAt(app, "the answer after Ctrl+C", timeoutMs);
    if (program && !goneAt && ended(program)) goneAt = Date.now();
    const key = seen.keyAt ? Math.min(seen.keyAt, sent) : sent;
    const ms = elapsed(seen, sent);
    return program ? { ms, goneMs: goneAt ? Math.max(0, goneAt - key) : null } : { ms };
  } finally {
    clearInterval(watch);
  }
}

// One key (a letter) typed at the idle prompt of `id` (a shell's "$" or "#"): the ms from the key
// to its echo at the end of the prompt line; the key is then taken back with BackSpace.
export async function keyEcho(app, x, id, key, timeoutMs = 60_000) {
  const [line] = await waitFor("the prompt", async () => {
    const tail = await terminalTail(app, id, 1);
    return /[$#]\s*$/.test(tail[0]) ? tail : null;
  }, timeoutMs);
  await app.eval(watchInPage, id, key, line, key);
  x.run("key", key);
  const sent = Date.now();
  const seen = await seenAt(app, `the echo of ${key}`, timeoutMs);
  x.run("key", "BackSpace");
  await waitFor("the key taken back", async () => (await terminalTail(app, id, 1))[0].trimEnd() === line.trimEnd(), timeoutMs);
  return { ms: elapsed(seen, sent) };
}
