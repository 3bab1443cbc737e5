// Copies onto names that exist already, in the real window against a real sshd, by real clicks: a
// link at the target's name, local or remote, is replaced itself and the file it points to is not
// touched; a link standing for a folder inside a folder copy's target is named in the question,
// left out and never written through; a single upload asks about a name the server holds though
// the pane does not show it; a file in a folder the server's user may not write is never written in
// place; a double click, or Enter or Space pressed twice as quickly, on a queued question answers
// that question alone; a download that replaces a file and loses its connection part-way leaves
// the old file byte for byte, and nothing of the new one; closing the window mid-copy leaves the
// old files; the user's files named like a copy's temporary and aside files are never touched,
// either way.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { closeSync, ftruncateSync, lstatSync, mkdirSync, openSync, readdirSync, readFileSync, renameSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { ENTER, find, setField } from "./lib/page.mjs";
import { openFilesPanel } from "./lib/sessions.mjs";
import { sleep, waitFor as waitUntil } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, pointOf, xinput } from "./lib/xinput.mjs";

const waitFor = (what, fn) => waitUntil(what, fn, 30_000);

const setup = fileSetup();
let app;
let sshd;
let work;

before(async () => {
  setup.umask(0o022);
  sshd = setup.sshd();
  work = setup.tempDir("ostrel-files-replace-");
  if (!sshd.skip) app = await setup.app();
});

const row = (side, name) => `.file-pane-${side} .file-row[data-name="${name}"]`;

const paneNames = (side) =>
  app.eval((s) => [...document.querySelectorAll(`.file-pane-${s} .file-row:not(.file-row-updir)`)].map((r) => r.dataset.name), side);

async function openFolder(side, path) {
  await setField(app, `.file-pane-${side} .file-pane-path input`, path);
  await app.wd.sendKeys(await find(app, `.file-pane-${side} .file-pane-path input`), ENTER);
  await waitFor(path, () => app.eval((s, p) => document.querySelector(`.file-pane-${s} .file-pane-path input`).value === p, side, path));
}

// The row's copy button, shown under the pointer, pressed by a real click; then "Overwrite" in
// the question that follows.
async function copyAndOverwrite(x, side, name) {
  await waitFor(`the row ${name}`, () => app.eval((css) => !!document.querySelector(css), row(side, name)));
  await x.moveTo(await pointOf(app, row(side, name), "left"));
  await waitFor("the row's buttons", () =>
    app.eval((css) => document.querySelector(`${css} .file-transfer`)?.getBoundingClientRect().width > 0, row(side, name)),
  );
  await x.click(`${row(side, name)} .file-transfer`);
  const question = await waitFor("the question", () => app.eval(() => document.querySelector('[role="alertdialog"]')?.textContent ?? null));
  assert.match(question, new RegExp(`${name.replace(".", "\\.")} already exists at the destination`));
  await x.click('[role="alertdialog"] .btn-primary'); // Overwrite
}

const transferIds = async () => new Set((await app.invoke("transfer_list", {})).map((r) => r.id));

// The transfer of `name` that is not one of `known`, once it has ended.
const ended = (name, known) =>
  waitUntil(
    `the transfer of ${name} to end`,
    async () => {
      const r = (await app.invoke("transfer_list", {})).find((t) => t.name === name && !known.has(t.id));
      return r && r.status !== "running" ? r : null;
    },
    120_000,
  );

// The Files panel; the one the file's first test opened serves the rest.
async function filesPanel() {
  if (!(await app.eval(() => !!document.querySelector(".files-panel")))) await openFilesPanel(app, sshd);
}

// Temporary files a copy left in a folder.
const temporaries = (folder) => readdirSync(folder).filter((n) => n.endsWith(".part"));

test("a link at the target's name is replaced itself on either side; the linked file is untouched", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const x = xinput(app);
  const elsewhere = join(work, "elsewhere");
  const down = join(work, "down");
  const up = join(work, "up");
  for (const d of [elsewhere, down, up]) mkdirSync(d);
  // Local: the download's name is a link to a file outside the download folder.
  writeFileSync(join(elsewhere, "precious.txt"), "precious\n");
  symlinkSync(join(elsewhere, "precious.txt"), join(down, "report.txt"));
  writeFileSync(join(sshd.home, "report.txt"), "from the server\n");
  // Remote: the upload's name is a link to another of the user's files.
  writeFileSync(join(sshd.home, "precious-remote.txt"), "remote precious\n");
  symlinkSync(join(sshd.home, "precious-remote.txt"), join(sshd.home, "notes.txt"));
  execFileSync("chown", ["-h", `${sshd.user}:`, join(sshd.home, "report.txt"), join(sshd.home, "precious-remote.txt"), join(sshd.home, "notes.txt")]);
  writeFileSync(join(up, "notes.txt"), "from the desktop\n");

  await filesPanel();
  await openFolder("remote", sshd.home);
  await openFolder("local", down);
  await waitFor("the link in the local pane", async () => (await paneNames("local")).includes("report.txt"));

  let known = await transferIds();
  await copyAndOverwrite(x, "remote", "report.txt");
  let record = await ended("report.txt", known);
  assert.equal(record.status, "done", `the download ended ${record.status}: ${record.error}`);
  assert.ok(lstatSync(join(down, "report.txt")).isFile(), "the link itself was replaced by the file");
  assert.equal(readFileSync(join(down, "report.txt"), "utf8"), "from the server\n");
  assert.equal(readFileSync(join(elsewhere, "precious.txt"), "utf8"), "precious\n", "the linked file is untouched");
  assert.deepEqual(readdirSync(down), ["report.txt"]);

  await openFolder("local", up);
  await waitFor("the remote link in the remote pane", async () => (await paneNames("remote")).includes("notes.txt"));
  known = await transferIds();
  await copyAndOverwrite(x, "local", "notes.txt");
  record = await ended("notes.txt", known);
  assert.equal(record.status, "done", `the upload ended ${record.status}: ${record.error}`);
  assert.ok(lstatSync(join(sshd.home, "notes.txt")).isFile(), "the remote link itself was replaced by the file");
  assert.equal(readFileSync(join(sshd.home, "notes.txt"), "utf8"), "from the desktop\n");
  assert.equal(readFileSync(join(sshd.home, "precious-remote.txt"), "utf8"), "remote precious\n", "the linked file is untouched");
  assert.deepEqual(temporaries(sshd.home), []);
});

// The row's copy button, shown under the pointer, pressed by a real click; resolves with the
// question that follows.
async function copyAndAsk(x, side, name) {
  await waitFor(`the row ${name}`, () => app.eval((css) => !!document.querySelector(css), row(side, name)));
  await x.moveTo(await pointOf(app, row(side, name), "left"));
  await waitFor("the row's buttons", () =>
    app.eval((css) => document.querySelector(`${css} .file-transfer`)?.getBoundingClientRect().width > 0, row(side, name)),
  );
  await x.click(`${row(side, name)} .file-transfer`);
  return waitFor("the question", () => app.eval(() => document.querySelector('[role="alertdialog"]')?.textContent ?? null));
}

// A question's button by its label, pressed by a real click.
async function answer(x, label) {
  const index = await app.eval(
    (l) => [...document.querySelectorAll('[role="alertdialog"] .modal-actions button')].findIndex((b) => b.textContent === l),
    label,
  );
  assert.ok(index >= 0, `the button ${label}`);
  await x.click(`[role="alertdialog"] .modal-actions button:nth-of-type(${index + 1})`);
  await waitFor("the question to close", () => app.eval(() => !document.querySelector('[role="alertdialog"]')));
}

const statusText = () => app.eval(() => document.querySelector(".files-status")?.textContent ?? "");

test("a link standing for a folder inside the target is named in the question and never written through, either way", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const x = xinput(app);
  // Download with Overwrite: the local tree's `sub` is a link to a folder outside the target.
  const down = join(work, "down-link");
  const outside = join(work, "outside");
  mkdirSync(join(down, "tree"), { recursive: true });
  mkdirSync(outside);
  writeFileSync(join(outside, "secret.txt"), "secret\n");
  writeFileSync(join(down, "tree", "f1"), "old f1\n");
  symlinkSync(outside, join(down, "tree", "sub"));
  const remoteTree = join(sshd.home, "tree");
  mkdirSync(join(remoteTree, "sub"), { recursive: true });
  writeFileSync(join(remoteTree, "f1"), "new f1\n");
  writeFileSync(join(remoteTree, "sub", "secret.txt"), "from the server\n");
  writeFileSync(join(remoteTree, "sub", "more.txt"), "more\n");
  execFileSync("chown", ["-R", `${sshd.user}:`, remoteTree]);

  await filesPanel();
  await openFolder("remote", sshd.home);
  await openFolder("local", down);
  let known = await transferIds();
  let question = await copyAndAsk(x, "remote", "tree");
  assert.match(question, /1 file of tree already exists at the destination and would be replaced/);
  assert.match(question, /1 entry cannot be copied and will be skipped/);
  assert.match(question, /tree\/sub: a link to a folder is there, which is not followed/);
  await saveScreenshot(app, "files-folder-question.png");
  await answer(x, "Overwrite");
  let record = await ended("tree", known);
  assert.equal(record.status, "done", `the download ended ${record.status}: ${record.error}`);
  assert.deepEqual(record.skipped, ["tree/sub: a link to a folder is there, which is not followed"]);
  assert.equal(readFileSync(join(down, "tree", "f1"), "utf8"), "new f1\n");
  assert.equal(readFileSync(join(outside, "secret.txt"), "utf8"), "secret\n", "the folder outside is untouched");
  assert.deepEqual(readdirSync(outside), ["secret.txt"]);
  assert.ok(lstatSync(join(down, "tree", "sub")).isSymbolicLink());
  await waitFor("the end in the status line", async () => (await statusText()).startsWith("downloaded tree — 1 entry not copied"));

  // Upload with Skip existing: the server's tree has `sub` as a link to a folder elsewhere there.
  const up = join(work, "up-link");
  mkdirSync(join(up, "tree", "sub"), { recursive: true });
  writeFileSync(join(up, "tree", "f1"), "desktop f1\n");
  writeFileSync(join(up, "tree", "f2"), "desktop f2\n");
  writeFileSync(join(up, "tree", "sub", "secret.txt"), "desktop secret\n");
  const remoteOutside = join(sshd.home, "elsewhere");
  mkdirSync(remoteOutside);
  writeFileSync(join(remoteOutside, "secret.txt"), "remote secret\n");
  rmSync(join(remoteTree, "sub"), { recursive: true });
  symlinkSync(remoteOutside, join(remoteTree, "sub"));
  execFileSync("chown", ["-hR", `${sshd.user}:`, remoteTree, remoteOutside]);

  await openFolder("local", up);
  known = await transferIds();
  question = await copyAndAsk(x, "local", "tree");
  assert.match(question, /1 file of tree already exists/);
  assert.match(question, /tree\/sub: a link to a folder is there, which is not followed/);
  await answer(x, "Skip existing");
  record = await ended("tree", known);
  assert.equal(record.status, "done", `the upload ended ${record.status}: ${record.error}`);
  assert.equal(record.skippedCount, 1);
  assert.equal(readFileSync(join(remoteTree, "f1"), "utf8"), "new f1\n", "Skip kept the server's file");
  assert.equal(readFileSync(join(remoteTree, "f2"), "utf8"), "desktop f2\n");
  assert.equal(readFileSync(join(remoteOutside, "secret.txt"), "utf8"), "remote secret\n");
  assert.deepEqual(readdirSync(remoteOutside), ["secret.txt"], "nothing was written through the server's link");
});

test("a single upload asks when the server holds the name, though the pane still shows the old listing", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const x = xinput(app);
  const folder = join(sshd.home, "single");
  mkdirSync(folder);
  writeFileSync(join(folder, "draft.txt"), "the server's draft\n");
  execFileSync("chown", ["-R", `${sshd.user}:`, folder]);
  const up = join(work, "up-single");
  mkdirSync(up);
  writeFileSync(join(up, "notes.txt"), "from the desktop\n");

  await filesPanel();
  await openFolder("remote", folder);
  await openFolder("local", up);
  await waitFor("the draft in the remote pane", async () => (await paneNames("remote")).includes("draft.txt"));
  // Renamed onto the upload's name from outside: the count of entries stays, so the pane does not
  // show it.
  renameSync(join(folder, "draft.txt"), join(folder, "notes.txt"));
  await sleep(4500);
  assert.deepEqual(await paneNames("remote"), ["draft.txt"]);

  const known = await transferIds();
  const question = await copyAndAsk(x, "local", "notes.txt");
  assert.match(question, /notes\.txt already exists at the destination/);
  await answer(x, "Skip");
  assert.equal(await statusText(), "skipped notes.txt — already exists");
  assert.equal(readFileSync(join(folder, "notes.txt"), "utf8"), "the server's draft\n");
  assert.equal((await app.invoke("transfer_list", {})).filter((r) => !known.has(r.id)).length, 0, "nothing was started");
});

test("an upload onto a file in a folder the server's user may not write is refused, never written in place", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const x = xinput(app);
  // The folder is root's; the file in it is the session user's own, writable by the user.
  const folder = join(sshd.home, "read-only-folder");
  mkdirSync(folder, { mode: 0o755 });
  writeFileSync(join(folder, "data.txt"), "the server's data\n");
  execFileSync("chown", [`${sshd.user}:`, join(folder, "data.txt")]);
  const up = join(work, "up-in-place");
  mkdirSync(up);
  writeFileSync(join(up, "data.txt"), "from the desktop\n");

  await filesPanel();
  await openFolder("remote", folder);
  await openFolder("local", up);
  const known = await transferIds();
  const question = await copyAndAsk(x, "local", "data.txt");
  assert.match(question, /data\.txt already exists at the destination/);
  await answer(x, "Overwrite");
  const record = await ended("data.txt", known);
  assert.equal(record.status, "error");
  assert.match(record.error, /no new file can be made beside .*data\.txt .*never written in place, so it was left as it was/);
  assert.equal(readFileSync(join(folder, "data.txt"), "utf8"), "the server's data\n", "the old file is whole");
  assert.deepEqual(readdirSync(folder), ["data.txt"]);
  await waitFor("the refusal in the status line", async () => (await statusText()).includes("never written in place"));
});

// Each way a user answers twice as fast as a double click: the second press lands on the next
// queued question, shown in the same place the instant the first was answered.
const quickAnswers = [
  ["a double click on Overwrite", "click", async (x) => {
    await x.moveTo(await pointOf(app, '[role="alertdialog"] .btn-primary'));
    x.run("click", "--repeat", 2, "--delay", 80, 1);
  }],
  ["Enter, Enter 120 ms apart", "enter", (x) => x.run("key", "--delay", 120, "Return", "Return")],
  ["Space, Space 120 ms apart", "space", (x) => x.run("key", "--delay", 120, "space", "space")],
];

const dialogText = () => app.eval(() => document.querySelector('[role="alertdialog"]')?.textContent ?? "");

test("a double click, or Enter or Space pressed twice as quickly, on a queued question answers that question alone", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const x = xinput(app);
  const folder = join(sshd.home, "queued");
  const up = join(work, "up-queued");
  mkdirSync(folder);
  mkdirSync(up);
  for (const [, tag] of quickAnswers) {
    for (const n of [1, 2]) {
      writeFileSync(join(folder, `${tag}-${n}.txt`), "the server's\n");
      writeFileSync(join(up, `${tag}-${n}.txt`), "from the desktop\n");
    }
  }
  execFileSync("chown", ["-R", `${sshd.user}:`, folder]);

  await filesPanel();
  await openFolder("remote", folder);
  await openFolder("local", up);
  for (const [name, tag, press] of quickAnswers) {
    const files = [`${tag}-1.txt`, `${tag}-2.txt`];
    const known = await transferIds();
    // The server is slow to answer whether the names are taken: both uploads are started before
    // either question shows, and their questions wait in turn.
    const server = descendants(sshd.pid);
    try {
      for (const pid of server) spawnSync("kill", ["-STOP", String(pid)]);
      for (const file of files) {
        await x.moveTo(await pointOf(app, row("local", file), "left"));
        await waitFor("the row's buttons", () =>
          app.eval((css) => document.querySelector(`${css} .file-transfer`)?.getBoundingClientRect().width > 0, row("local", file)),
        );
        await x.click(`${row("local", file)} .file-transfer`);
      }
    } finally {
      for (const pid of server) spawnSync("kill", ["-CONT", String(pid)]);
    }
    // The server answers in either order: the question shown first is about either file.
    const asked = await waitFor(`${name}: the first question`, async () => {
      const text = await dialogText();
      return files.find((f) => text.includes(`${f} already exists`));
    });
    const [first, second] = asked === files[0] ? files : [...files].reverse();
    await waitFor(`${name}: Overwrite with the keyboard`, () =>
      app.eval(() => document.activeElement?.matches('[role="alertdialog"] .btn-primary')),
    );
    await press(x);
    await waitFor(`${name}: the first question answered`, async () => !(await dialogText()).includes(`${first} already exists`));
    const record = await ended(first, known);
    assert.equal(record.status, "done", `${name}: the first upload ended ${record.status}: ${record.error}`);
    assert.equal(readFileSync(join(folder, first), "utf8"), "from the desktop\n");
    // Time for the rest of the presses to answer the second question, had they reached it.
    await sleep(1000);
    assert.match(await dialogText(), new RegExp(`${second.replace(".", "\\.")} already exists`), `${name}: the second question is still asked`);
    assert.equal(readFileSync(join(folder, second), "utf8"), "the server's\n", `${name}: the second file is untouched`);
    await answer(x, "Skip");
    assert.equal(readFileSync(join(folder, second), "utf8"), "the server's\n");
    assert.equal((await app.invoke("transfer_list", {})).filter((r) => !known.has(r.id)).length, 1, `${name}: one upload started`);
  }
});

// Every process below the server: the connections' own sshd processes and their sessions.
function descendants(pid) {
  const out = [];
  for (const line of spawnSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).stdout.split("\n")) {
    const child = Number(line.trim());
    if (child > 0) out.push(child, ...descendants(child));
  }
  return out;
}

test("the user's files named like a copy's own are never touched, and the question names exactly what is replaced", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const x = xinput(app);
  const theirs = {
    "a.txt.ostrel-old": "the user's a.txt.ostrel-old\n",
    "b.txt.ostrel-old": "the user's b.txt.ostrel-old\n",
    "b.txt.0123456789abcdef.ostrel-old": "the user's aside-shaped file\n",
    ".b.txt.0123456789abcdef.part": "the user's part-shaped file\n",
  };
  const holds = (folder, files) => {
    const want = { ...theirs, ...files };
    assert.deepEqual(readdirSync(folder).sort(), Object.keys(want).sort(), `${folder} holds only these`);
    for (const [name, contents] of Object.entries(want)) assert.equal(readFileSync(join(folder, name), "utf8"), contents, name);
  };
  const remote = join(sshd.home, "looks");
  const fillRemote = (files) => {
    rmSync(remote, { recursive: true, force: true });
    mkdirSync(remote);
    for (const [name, contents] of Object.entries({ ...theirs, ...files })) writeFileSync(join(remote, name), contents);
    execFileSync("chown", ["-R", `${sshd.user}:`, remote]);
  };
  const up = join(work, "up-looks");
  mkdirSync(join(up, "looks"), { recursive: true });
  writeFileSync(join(up, "looks", "a.txt"), "desktop a\n");
  writeFileSync(join(up, "looks", "b.txt"), "desktop b\n");

  fillRemote({ "b.txt": "server b\n" });
  await filesPanel();
  await openFolder("remote", sshd.home);
  await openFolder("local", up);
  for (const [choice, after] of [
    ["Overwrite", { "a.txt": "desktop a\n", "b.txt": "desktop b\n" }],
    ["Skip existing", { "a.txt": "desktop a\n", "b.txt": "server b\n" }],
  ]) {
    fillRemote({ "b.txt": "server b\n" });
    const known = await transferIds();
    const question = await copyAndAsk(x, "local", "looks");
    assert.match(question, /1 file of looks already exists at the destination/, choice);
    await answer(x, choice);
    const record = await ended("looks", known);
    assert.equal(record.status, "done", `the upload (${choice}) ended ${record.status}: ${record.error}`);
    holds(remote, after);
  }

  // A single download over a file with the same look-alikes beside it.
  const down = join(work, "down-looks");
  mkdirSync(down);
  for (const [name, contents] of Object.entries({ ...theirs, "b.txt": "desktop's old b\n" })) writeFileSync(join(down, name), contents);
  await openFolder("local", down);
  await openFolder("remote", remote);
  await waitFor("b.txt in both panes", async () => (await paneNames("local")).includes("b.txt") && (await paneNames("remote")).includes("b.txt"));
  const known = await transferIds();
  await copyAndOverwrite(x, "remote", "b.txt");
  const record = await ended("b.txt", known);
  assert.equal(record.status, "done", `the download ended ${record.status}: ${record.error}`);
  holds(down, { "b.txt": "server b\n" });
});

test("a download over a file that loses its connection part-way leaves the old file byte for byte", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const x = xinput(app);
  const down = join(work, "down-lost");
  mkdirSync(down);
  const old = randomBytes(18_000);
  writeFileSync(join(down, "big.bin"), old);
  // 2 GiB that take no room on the server's disk: the download is surely under way when it is cut.
  const remote = join(sshd.home, "big.bin");
  const fd = openSync(remote, "w");
  ftruncateSync(fd, 2 ** 31);
  closeSync(fd);

  await filesPanel();
  await openFolder("remote", sshd.home);
  await openFolder("local", down);
  const known = await transferIds();
  await copyAndOverwrite(x, "remote", "big.bin");

  // The connection drops once 20 MB of the new file have arrived.
  const grown = await waitUntil(
    "the new file under way",
    async () => {
      for (const n of temporaries(down)) if (statSync(join(down, n)).size >= 20 << 20) return n;
      await sleep(5);
      return null;
    },
    60_000,
  );
  assert.ok(grown.startsWith(".big.bin."), grown);
  for (const pid of descendants(sshd.pid)) spawnSync("kill", ["-KILL", String(pid)]);

  const record = await ended("big.bin", known);
  assert.equal(record.status, "error", `the download ended ${record.status}`);
  assert.ok(readFileSync(join(down, "big.bin")).equals(old), "the old file stays byte for byte");
  assert.deepEqual(readdirSync(down), ["big.bin"], "nothing of the new file is left");
  assert.equal(statSync(join(down, "big.bin")).size, 18_000);
});

test("closing the window during an upload and a download over files leaves the old files and no temporary file", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  // A program of its own: the connection of the test before was cut.
  await app.closeWindow();
  app = await setup.app();
  const x = xinput(app);
  const local = join(work, "closing");
  mkdirSync(local);
  // Files of 4 GiB that take no room: both copies are surely under way when the window closes.
  const sparse = (path) => {
    const fd = openSync(path, "w");
    ftruncateSync(fd, 2 ** 32);
    closeSync(fd);
  };
  sparse(join(sshd.home, "down.bin"));
  writeFileSync(join(local, "down.bin"), "old local\n");
  sparse(join(local, "up.bin"));
  writeFileSync(join(sshd.home, "up.bin"), "old remote\n");
  execFileSync("chown", [`${sshd.user}:`, join(sshd.home, "down.bin"), join(sshd.home, "up.bin")]);

  await openFilesPanel(app, sshd);
  await openFolder("remote", sshd.home);
  await openFolder("local", local);
  await copyAndOverwrite(x, "remote", "down.bin");
  await copyAndOverwrite(x, "local", "up.bin");
  const under_way = (folder, name) =>
    waitUntil(`the new ${name} under way`, async () => {
      for (const n of temporaries(folder)) if (n.startsWith(`.${name}.`) && statSync(join(folder, n)).size >= 4 << 20) return n;
      await sleep(5);
      return null;
    }, 60_000);
  await under_way(local, "down.bin");
  await under_way(sshd.home, "up.bin");

  const start = Date.now();
  await app.closeWindow();
  assert.equal(app.exitedOnItsOwn, true, "the program ended on its own");
  assert.ok(Date.now() - start < 10_000, `the program took ${Date.now() - start} ms to end`);
  assert.equal(readFileSync(join(local, "down.bin"), "utf8"), "old local\n");
  assert.equal(readFileSync(join(sshd.home, "up.bin"), "utf8"), "old remote\n");
  assert.deepEqual(temporaries(local), [], "no temporary file is left here");
  assert.deepEqual(temporaries(sshd.home), [], "no temporary file is left on the server");
});
