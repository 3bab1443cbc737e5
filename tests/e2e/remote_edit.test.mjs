// Remote edit in the real window against a real sshd: a remote file opened by a double-click,
// saved in its local copy and uploaded; then the connection drops, and a save that cannot reach
// the server is said in the window with the copy's path, for every save; opening the file again
// from a new session asks before anything replaces the copy, and "Keep my copy" uploads it. A save
// made as the window closes is found at the next start, said, and asked about on the next open; a
// server file changed by someone else, even within the same second and to the same size, is not
// replaced by a save without asking, and Enter on the question takes the server's file and keeps
// the unsent edit beside it. Each upload is a transfer: closing the window cancels a running one,
// and the server's file stays as it was, with no temporary file left.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, truncateSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { clickButton } from "./lib/page.mjs";
import { newSessionAfter, openFilesPanel, quickConnectSsh, sessionIds } from "./lib/sessions.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, xinput } from "./lib/xinput.mjs";

const setup = fileSetup();
let app;
let sshd;
let work;

before(async () => {
  sshd = setup.sshd();
  if (sshd.skip) return;
  work = setup.tempDir("ostrel-remote-edit-");
  mkdirSync(join(work, "run"), { mode: 0o700 });
  // The "local application" the copy opens in: the default for text files, which does nothing
  // (the test saves the copy itself, as the application would).
  mkdirSync(join(work, "share", "applications"), { recursive: true });
  writeFileSync(
    join(work, "share", "applications", "ostrel-e2e-editor.desktop"),
    "[Desktop Entry]\nType=Application\nName=e2e editor\nExec=/bin/true %f\nMimeType=text/plain;\n",
  );
  mkdirSync(join(work, "config"));
  writeFileSync(join(work, "config", "mimeapps.list"), "[Default Applications]\ntext/plain=ostrel-e2e-editor.desktop\n");
  app = await setup.app({
    env: {
      XDG_RUNTIME_DIR: join(work, "run"),
      XDG_CONFIG_HOME: join(work, "config"),
      XDG_DATA_DIRS: `${join(work, "share")}:/usr/local/share:/usr/share`,
    },
  });
});

// Every process below `pid` (by /proc), deepest last.
function descendantsOf(pid) {
  const parentOf = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parentOf.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      /* ended meanwhile */
    }
  }
  const out = [];
  for (let frontier = [pid]; frontier.length > 0; ) {
    const next = [...parentOf].filter(([, parent]) => frontier.includes(parent)).map(([child]) => child);
    out.push(...next);
    frontier = next;
  }
  return out;
}

// A save of the copy by the local application: new text, and a modification time that moves on.
let clock = 0;
function save(copy, text) {
  writeFileSync(copy, text);
  clock = Math.max(clock, Date.now() / 1000) + 10;
  utimesSync(copy, clock, clock);
}

// Marks the shown (not hidden) element that matches `css` for xdotool, which picks by selector.
const markShown = (css) =>
  app.eval((c) => {
    document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
    const el = [...document.querySelectorAll(c)].find((e) => e.getBoundingClientRect().width > 0);
    if (!el) return false;
    el.setAttribute("data-e2e-target", "");
    return true;
  }, css);

// A double-click on a row of the remote pane of the session's Files panel.
async function doubleClickRemote(sessionId, name) {
  const row = `.files-panel[data-session-id="${sessionId}"] .file-pane-remote .file-row[data-name="${name}"]`;
  await waitFor(`the remote row ${name}`, () => markShown(row));
  await xinput(app).doubleClick("[data-e2e-target]", { at: "left" });
}

const errorChip = () => app.eval(() => document.querySelector(".error-chip")?.textContent ?? null);

test("a save after the connection dropped is said with the copy's path; opening again asks, and Keep my copy uploads it", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const remote = join(sshd.home, "notes.txt");
  writeFileSync(remote, "first\n");
  execFileSync("chown", [`${sshd.user}:`, remote]);

  await openFilesPanel(app, sshd);
  const [first] = await sessionIds(app);
  await doubleClickRemote(first, "notes.txt");
  const temp = await app.invoke("local_temp_dir", {});
  const copy = join(temp, "ostrel-edit", first, ...sshd.home.split("/").filter(Boolean), "notes.txt");
  await waitFor("the copy", () => existsSync(copy) && readFileSync(copy, "utf8") === "first\n");
  await waitFor("the watch", () =>
    app.eval((id) => /^editing notes\.txt/.test(document.querySelector(`.files-panel[data-session-id="${id}"] .files-status`)?.textContent), first),
  );
  save(copy, "second\n");
  await waitFor("the upload", () => readFileSync(remote, "utf8") === "second\n");

  // The connection drops: the server's side of it ends.
  for (const pid of descendantsOf(sshd.pid)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      /* ended meanwhile */
    }
  }
  await waitFor("the session's end", async () => !(await app.call("sftp_home", { id: first })).ok);

  for (const text of ["third\n", "fourth\n"]) {
    await app.eval(() => document.querySelector(".error-chip")?.click()); // dismissed: said again
    save(copy, text);
    const said = await waitFor("the not-synced error", async () => {
      const chip = await errorChip();
      return chip?.startsWith("could not sync notes.txt:") ? chip : null;
    });
    assert.ok(said.includes("the change is not on the server"), said);
    assert.ok(said.endsWith(`it is kept in the local copy ${copy}`), said);
  }
  await saveScreenshot(app, "remote-edit-not-synced.png");
  assert.equal(readFileSync(remote, "utf8"), "second\n");
  assert.equal(readFileSync(copy, "utf8"), "fourth\n");

  // A new session to the same server: opening the file asks first, and nothing replaced the copy.
  const known = await sessionIds(app);
  await quickConnectSsh(app, sshd);
  const second = await newSessionAfter(app, known);
  await waitFor(
    "the Files button",
    () => app.eval(() => [...document.querySelectorAll(".topbar button")].some((b) => b.textContent.trim() === "Files" && !b.disabled)),
  );
  await clickButton(app, "Files", ".topbar");
  await doubleClickRemote(second, "notes.txt");
  const asked = await waitFor("the question", () => app.eval(() => document.querySelector(".modal.modal-edit-copy")?.textContent ?? null));
  assert.ok(asked.includes(copy), asked);
  assert.equal(readFileSync(copy, "utf8"), "fourth\n");
  await saveScreenshot(app, "remote-edit-asks.png");
  await clickButton(app, "Keep my copy", ".modal-edit-copy");
  await waitFor("the copy on the server", () => readFileSync(remote, "utf8") === "fourth\n");
  assert.equal(existsSync(join(temp, "ostrel-edit", second)), false, "nothing was downloaded for the new session");

  // The watch goes on through the new session.
  save(copy, "fifth\n");
  await waitFor("the next upload", () => readFileSync(remote, "utf8") === "fifth\n");
  editedCopy = copy;
});

let editedCopy = null;

test("a save made as the window closes is said at the next start and asked about; a server file changed by someone else is not replaced", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  assert.ok(editedCopy, "the first test left a watched copy");
  const remote = join(sshd.home, "notes.txt");
  // Saved within a moment of the window's close (a tick of the watch may still catch this one),
  // and once more while the window is closed: neither reaches the server.
  save(editedCopy, "sixth\n");
  const closing = app.closeWindow();
  await sleep(150);
  await closing;
  save(editedCopy, "seventh\n");
  await app.openSession();

  const said = await waitFor("the start's error", async () => {
    const chip = await errorChip();
    return chip?.startsWith("could not sync notes.txt:") ? chip : null;
  });
  assert.ok(said.includes("it was saved as the window closed and not uploaded"), said);
  assert.ok(said.includes(editedCopy), said);
  assert.notEqual(readFileSync(remote, "utf8"), "seventh\n");

  const known = await sessionIds(app);
  await quickConnectSsh(app, sshd);
  const session = await newSessionAfter(app, known);
  await waitFor(
    "the Files button",
    () => app.eval(() => [...document.querySelectorAll(".topbar button")].some((b) => b.textContent.trim() === "Files" && !b.disabled)),
  );
  await clickButton(app, "Files", ".topbar");
  await doubleClickRemote(session, "notes.txt");
  const asked = await waitFor("the question", () => app.eval(() => document.querySelector(".modal.modal-edit-copy")?.textContent ?? null));
  assert.ok(asked.includes(editedCopy), asked);
  await clickButton(app, "Keep my copy", ".modal-edit-copy");
  await waitFor("the copy on the server", () => readFileSync(remote, "utf8") === "seventh\n");

  // Someone changes the server's file: the next save does not replace it, and says so.
  await app.eval(() => document.querySelector(".error-chip")?.click());
  writeFileSync(remote, "someone else's\n");
  save(editedCopy, "eighth\n");
  const kept = await waitFor("the refusal", async () => {
    const chip = await errorChip();
    return chip?.startsWith("could not sync notes.txt:") ? chip : null;
  });
  assert.ok(kept.includes("the server's notes.txt was changed since the copy was taken (not replaced)"), kept);
  assert.equal(readFileSync(remote, "utf8"), "someone else's\n");
  // Opening it again says so before the user chooses.
  await doubleClickRemote(session, "notes.txt");
  const warned = await waitFor("the question", () => app.eval(() => document.querySelector(".modal.modal-edit-copy")?.textContent ?? null));
  assert.ok(warned.includes("The server's file was changed since your copy was taken"), warned);
  await clickButton(app, "Keep my copy", ".modal-edit-copy");
  await waitFor("the copy on the server", () => readFileSync(remote, "utf8") === "eighth\n");
  editSession = session;
  // Each upload went as a transfer of its session, as the Files panel's do.
  const records = (await app.invoke("transfer_list", {})).filter((r) => r.name === "notes.txt" && r.sessionId === session);
  assert.ok(records.length >= 1 && records.every((r) => r.direction === "upload" && r.status === "done"), JSON.stringify(records));
});

let editSession = null;

test("a colleague's change of the same size within the same second is not replaced; Enter takes the server's file and keeps the edit beside it", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  assert.ok(editSession, "the test before left a watched copy");
  const remote = join(sshd.home, "notes.txt");
  assert.equal(readFileSync(remote, "utf8"), "eighth\n");
  // The colleague's change: the same size, and the server's time set back to the same second.
  const { mtime } = statSync(remote);
  writeFileSync(remote, "EIGHTH\n");
  utimesSync(remote, mtime, mtime);
  await app.eval(() => document.querySelector(".error-chip")?.click());
  save(editedCopy, "ninth!\n");
  const kept = await waitFor("the refusal", async () => {
    const chip = await errorChip();
    return chip?.startsWith("could not sync notes.txt:") ? chip : null;
  });
  assert.ok(kept.includes("the server's notes.txt was changed since the copy was taken (not replaced)"), kept);
  assert.equal(readFileSync(remote, "utf8"), "EIGHTH\n");

  // Opening it again asks; Enter, by a real key, is the choice that keeps the colleague's change.
  await doubleClickRemote(editSession, "notes.txt");
  const warned = await waitFor("the question", () => app.eval(() => document.querySelector(".modal.modal-edit-copy")?.textContent ?? null));
  assert.ok(warned.includes("The server's file was changed since your copy was taken"), warned);
  assert.equal(await app.eval(() => document.activeElement?.textContent), "Take the server's");
  await xinput(app).key("Return");
  const temp = await app.invoke("local_temp_dir", {});
  const fresh = join(temp, "ostrel-edit", editSession, ...sshd.home.split("/").filter(Boolean), "notes.txt");
  await waitFor("the server's file in a fresh copy", () => existsSync(fresh) && readFileSync(fresh, "utf8") === "EIGHTH\n");
  const folder = join(editedCopy, "..");
  const aside = readdirSync(folder).filter((n) => /^notes \(unsent edit .*\)\.txt$/.test(n));
  assert.equal(aside.length, 1, readdirSync(folder).join(", "));
  assert.equal(readFileSync(join(folder, aside[0]), "utf8"), "ninth!\n", "the unsent edit is kept beside the copy");
  await waitFor("the kept edit's path in the status line", () =>
    app.eval(
      (id, path) => !!document.querySelector(`.files-panel[data-session-id="${id}"] .files-status`)?.textContent?.endsWith(`your unsent edit is kept in ${path}`),
      editSession,
      join(folder, aside[0]),
    ),
  );
  assert.equal(readFileSync(remote, "utf8"), "EIGHTH\n", "the colleague's change stays on the server");
  freshCopy = fresh;
});

let freshCopy = null;

test("closing the window while a save uploads cancels it: the server's file stays as it was and no temporary file is left", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  assert.ok(freshCopy, "the test before left a watched copy");
  const remote = join(sshd.home, "notes.txt");
  const before = new Set(readdirSync(sshd.home));
  // A save of 2 GiB that takes no room: the upload is surely under way when the window closes.
  truncateSync(freshCopy, 2 ** 31);
  clock = Math.max(clock, Date.now() / 1000) + 10;
  utimesSync(freshCopy, clock, clock);
  await waitFor(
    "the upload under way",
    () => readdirSync(sshd.home).some((n) => !before.has(n) && statSync(join(sshd.home, n)).size >= 4 << 20),
    60_000,
  );
  const start = Date.now();
  await app.closeWindow();
  assert.equal(app.exitedOnItsOwn, true, "the program ended on its own");
  assert.ok(Date.now() - start < 10_000, `the program took ${Date.now() - start} ms to end`);
  assert.equal(readFileSync(remote, "utf8"), "EIGHTH\n");
  assert.deepEqual(readdirSync(sshd.home).filter((n) => !before.has(n)), [], "no temporary file is left on the server");
});
