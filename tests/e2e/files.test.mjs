// The Files panel in the real window against a real sshd: the remote home is listed, a local
// file goes up and comes back down through background transfers, and the Transfers dialog
// shows both as done.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, writeSync } from "node:fs";
import { dirname, join } from "node:path";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { sha256Of } from "./lib/files.mjs";
import { ENTER, find, setField } from "./lib/page.mjs";
import { openFilesPanel, sessionIds } from "./lib/sessions.mjs";
import { sleep, waitFor as waitUntil } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, SECOND_PRESS_AFTER_MS, xinput } from "./lib/xinput.mjs";

// Transfers and listings over SFTP take longer than a click: a longer wait than the default.
const waitFor = (what, fn) => waitUntil(what, fn, 20_000);

const setup = fileSetup();
let app;
let sshd;
let work;

before(async () => {
  // The mask most users have: what they make and download is theirs to share.
  setup.umask(0o022);
  sshd = setup.sshd();
  work = setup.tempDir("ostrel-files-e2e-");
  // The user's private runtime folder, where remote-edit copies go.
  mkdirSync(join(work, "run"), { mode: 0o700 });
  if (!sshd.skip) app = await setup.app({ env: { XDG_RUNTIME_DIR: join(work, "run") } });
});

const mode = (p) => (statSync(p).mode & 0o777).toString(8);

// Row buttons show on hover only; they are pressed from the page.
const pressRowButton = (side, name, button) =>
  app.eval(
    (s, n, b) => {
      const row = [...document.querySelectorAll(`.file-pane-${s} .file-row`)].find((r) => r.dataset.name === n);
      if (!row) return false;
      row.querySelector(b).click();
      return true;
    },
    side,
    name,
    button,
  );

const paneState = (side) =>
  app.eval((s) => {
    const pane = document.querySelector(`.files-panel .file-pane-${s}`);
    if (!pane) return null;
    return {
      path: pane.querySelector(".file-pane-path input").value,
      names: [...pane.querySelectorAll(".file-row:not(.file-row-updir)")].map((r) => r.dataset.name),
    };
  }, side);

// Waits until the back end reports this many transfers, all done.
const transfersDone = (count) =>
  waitFor(`${count} finished transfers`, async () => {
    const list = await app.invoke("transfer_list", {});
    const failed = list.find((r) => r.status === "error" || r.status === "cancelled");
    if (failed) throw new Error(`transfer ${failed.name} ended ${failed.status}: ${failed.error}`);
    return list.length === count && list.every((r) => r.status === "done");
  });

// The Files panel on the remote home; the panel the file's first test opened serves the rest.
async function filesPanel() {
  if (!(await app.eval(() => !!document.querySelector(".files-panel")))) await openFilesPanel(app, sshd);
}

const statusText = () => app.eval(() => document.querySelector(".files-status")?.textContent ?? null);

test("browse the remote home, upload a file and download it back", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  const payload = randomBytes(300_000);
  const upDir = join(work, "up");
  const downDir = join(work, "down");
  mkdirSync(upDir);
  mkdirSync(downDir);
  writeFileSync(join(upDir, "payload.bin"), payload);
  writeFileSync(join(sshd.home, "already-there.txt"), "hello\n");

  await filesPanel();
  const remote = await waitFor("the remote home", async () => {
    const s = await paneState("remote");
    return s && s.path !== "" && s.names.includes("already-there.txt") ? s : null;
  });
  assert.equal(remote.path, sshd.home);
  assert.equal(await statusText(), "");

  // The local side goes to the upload folder through its path field.
  await setField(app, '.file-pane-local .file-pane-path input', upDir);
  await app.wd.sendKeys(await find(app, ".file-pane-local .file-pane-path input"), ENTER);
  await waitFor("the upload folder", async () => (await paneState("local"))?.names.includes("payload.bin"));

  // Upload: the remote side lists the new file once the transfer is done.
  assert.ok(await pressRowButton("local", "payload.bin", ".file-transfer"));
  await waitFor("the uploaded file in the remote listing", async () =>
    (await paneState("remote")).names.includes("payload.bin"),
  );
  await transfersDone(1);
  assert.ok(readFileSync(join(sshd.home, "payload.bin")).equals(payload), "the remote copy has the same bytes");

  // Download into another local folder.
  await setField(app, '.file-pane-local .file-pane-path input', downDir);
  await app.wd.sendKeys(await find(app, ".file-pane-local .file-pane-path input"), ENTER);
  await waitFor("the empty download folder", async () => (await paneState("local"))?.path === downDir);
  assert.ok(await pressRowButton("remote", "payload.bin", ".file-transfer"));
  const downloaded = join(downDir, "payload.bin");
  await transfersDone(2);
  assert.ok(existsSync(downloaded), "the download is on disk");
  assert.ok(readFileSync(downloaded).equals(payload), "the downloaded copy has the same bytes");
  assert.equal(mode(downloaded), "644", "a download takes the user's mask");
  // The local pane shows it at its next re-listing.
  await waitFor("the downloaded file in the local listing", async () =>
    (await paneState("local")).names.includes("payload.bin"),
  );

  await sleep(200);
  const shot = await app.wd.elementScreenshot(await find(app, ".files-panel")).catch(() => null);
  await saveScreenshot(app, "files-panel.png", shot);
  await saveScreenshot(app, "files-window.png");

  // The Transfers dialog lists both, done, newest first.
  await app.eval(() => [...document.querySelectorAll(".topbar button")].find((b) => b.textContent.includes("Transfers")).click());
  const rows = await waitFor("two finished transfers", async () => {
    const r = await app.eval(() =>
      [...document.querySelectorAll(".modal-logs .transfer-row")].map((row) => ({
        cls: row.className,
        name: row.querySelector(".vault-name").textContent,
        text: row.querySelector(".vault-user").textContent,
      })),
    );
    return r.length === 2 && r.every((x) => x.cls.includes("transfer-done")) ? r : null;
  });
  assert.deepEqual(
    rows.map((r) => r.name),
    ["payload.bin", "payload.bin"],
  );
  assert.deepEqual(
    rows.map((r) => r.text),
    ["293.0 K", "293.0 K"],
  );
  assert.equal(await app.eval(() => document.querySelector(".transfer-badge")), null);
  await saveScreenshot(app, "files-transfers-dialog.png");
  await app.eval(() => [...document.querySelectorAll(".modal button")].find((b) => b.textContent === "Done").click());
  await waitFor("the dialog to close", () => app.eval(() => !document.querySelector(".modal-logs")));
});

// Each call's answer is handed to the page as the program wrote it: the keys in the program's
// order, the same on every call.
test("sftp_list and transfer_list answers keep the program's key order", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  const [id] = await sessionIds(app);
  for (let call = 0; call < 3; call++) {
    const entries = JSON.parse(await app.answerText("sftp_list", { id, path: sshd.home }));
    assert.ok(entries.length >= 2);
    for (const entry of entries) assert.deepEqual(Object.keys(entry), ["name", "isDir", "size"]);
    const records = JSON.parse(await app.answerText("transfer_list"));
    assert.equal(records.length, 2);
    for (const record of records)
      assert.deepEqual(Object.keys(record), [
        "id", "sessionId", "direction", "kind", "name", "status", "filesDone", "bytesDone", "error", "startedAt",
      ]);
  }
});

// A remote file opened for editing is copied below the user's private temporary folder, the way
// remote edit does it: every folder on the way 0700, the copy 0600.
test("remote-edit copies are private to the user", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  const [id] = await sessionIds(app);
  const temp = await app.invoke("local_temp_dir", {});
  assert.equal(temp, join(work, "run", "ostrel"));
  assert.equal(mode(join(work, "run")), "700");
  const folder = join(temp, "ostrel-edit", id, ...sshd.home.split("/").filter(Boolean));
  await app.invoke("local_mkdir_all", { path: folder });
  await app.invoke("sftp_download", { id, remotePath: `${sshd.home}/already-there.txt`, localDir: folder });
  assert.equal(mode(join(folder, "already-there.txt")), "600");
  for (let dir = folder; dir !== dirname(temp); dir = dirname(dir)) assert.equal(mode(dir), "700", dir);
});

// The program keeps the user's mask: a folder made in the local pane and a file saved by a
// program started through the opener are the user's to share, while the program's own files
// (host keys, vault) stay private.
test("what the user makes takes the user's mask; the program's own files stay private", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  await app.invoke("local_mkdir", { path: join(work, "made-here") });
  assert.equal(mode(join(work, "made-here")), "755");

  const probe = join(work, "probe.sh");
  writeFileSync(probe, '#!/bin/sh\necho saved > "$1.saved"\n', { mode: 0o755 });
  writeFileSync(join(work, "doc.txt"), "a document\n");
  await app.invoke("opener:open_path", { path: join(work, "doc.txt"), with: probe });
  await waitFor("the started program's file", () => existsSync(join(work, "doc.txt.saved")));
  assert.equal(mode(join(work, "doc.txt.saved")), "644");

  await app.invoke("vault_create", { master: "a master password" });
  for (const own of ["known_hosts.json", "vault.ostrel"]) assert.equal(mode(join(app.dataDir, own)), "600", own);
});

test("a folder of many small files comes down while the Transfers dialog follows it", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  // One event per file reaches the open dialog; its row counts them to the end.
  const count = 300;
  const folder = join(sshd.home, "many");
  mkdirSync(folder);
  for (let i = 0; i < count; i++) writeFileSync(join(folder, `f${i}`), randomBytes(4096));
  const localDir = join(work, "many-down");
  mkdirSync(localDir);
  await setField(app, ".file-pane-remote .file-pane-path input", sshd.home);
  await app.wd.sendKeys(await find(app, ".file-pane-remote .file-pane-path input"), ENTER);
  await waitFor("the folder in the remote listing", async () => (await paneState("remote"))?.names.includes("many"));
  await setField(app, ".file-pane-local .file-pane-path input", localDir);
  await app.wd.sendKeys(await find(app, ".file-pane-local .file-pane-path input"), ENTER);
  await waitFor("the empty local folder", async () => (await paneState("local"))?.path === localDir);

  await app.eval(() => [...document.querySelectorAll(".topbar button")].find((b) => b.textContent.includes("Transfers")).click());
  await waitFor("the dialog", () => app.eval(() => !!document.querySelector(".modal-logs")));
  assert.ok(await pressRowButton("remote", "many", ".file-transfer"));
  const row = await waitFor("the folder's row done", () =>
    app.eval(() => {
      const r = [...document.querySelectorAll(".modal-logs .transfer-row")].find(
        (x) => x.querySelector(".vault-name").textContent === "many",
      );
      return r && r.className.includes("transfer-done") ? r.querySelector(".vault-user").textContent : null;
    }),
  );
  assert.equal(row, `${count} files — 1.2 M`);
  for (let i = 0; i < count; i += 37) {
    assert.ok(readFileSync(join(localDir, "many", `f${i}`)).equals(readFileSync(join(folder, `f${i}`))));
  }
  await app.eval(() => [...document.querySelectorAll(".modal button")].find((b) => b.textContent === "Done").click());
  await waitFor("the dialog to close", () => app.eval(() => !document.querySelector(".modal-logs")));
});

// Runs `act`, then answers the local pane once its folder is no longer `from` or the status line
// changed (status: its new text, "" when unchanged), or as it stands after the wait.
async function localAfter(from, act) {
  const before = await statusText();
  await act();
  await waitFor(`the local pane to leave ${from}`, async () => (await paneState("local")).path !== from || (await statusText()) !== before).catch(() => {});
  const status = await statusText();
  return { ...(await paneState("local")), status: status === before ? "" : status };
}
const localRow = (name) => `.file-pane-local .file-row[data-name="${name.replaceAll("\\", "\\\\")}"]`;

test("a local folder whose name holds a backslash is entered, left and uploaded from", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const top = join(work, "top");
  const odd = join(top, "back\\slash");
  mkdirSync(join(odd, "sub\\dir"), { recursive: true });
  writeFileSync(join(odd, "in\\side.txt"), "odd name\n");

  await filesPanel();
  await waitFor("the local home", async () => (await paneState("local"))?.path);
  await setField(app, ".file-pane-local .file-pane-path input", top);
  await app.wd.sendKeys(await find(app, ".file-pane-local .file-pane-path input"), ENTER);
  await waitFor("the top folder", async () => (await paneState("local")).names.includes("back\\slash"));

  const x = xinput(app);
  let pane = await localAfter(top, () => x.doubleClick(localRow("back\\slash"), { at: "left" }));
  assert.deepEqual(pane, { path: odd, names: ["sub\\dir", "in\\side.txt"], status: "" });

  pane = await localAfter(odd, () => x.doubleClick(localRow("sub\\dir"), { at: "left" }));
  assert.deepEqual(pane, { path: join(odd, "sub\\dir"), names: [], status: "" });

  pane = await localAfter(pane.path, () => x.click('.file-pane-local button[title="Up one level"]'));
  assert.deepEqual(pane, { path: odd, names: ["sub\\dir", "in\\side.txt"], status: "" }, "Up one level");

  // Upload from it: the remote home gets the file.
  assert.ok(await pressRowButton("local", "in\\side.txt", ".file-transfer"));
  await waitFor("the uploaded file", () => {
    try {
      return readFileSync(join(sshd.home, "in\\side.txt"), "utf8") === "odd name\n";
    } catch {
      return false;
    }
  });
  // The status line ends with how the upload ended.
  await waitFor("the upload's end in the status line", async () => (await statusText()) === "uploaded in\\side.txt");

  pane = await localAfter(odd, () => x.click('.file-pane-local button[title="Up one level"]'));
  assert.equal(pane.path, top);
});

// Opens a folder in a pane through its path field and waits until it is shown.
async function openFolder(side, path) {
  await setField(app, `.file-pane-${side} .file-pane-path input`, path);
  await app.wd.sendKeys(await find(app, `.file-pane-${side} .file-pane-path input`), ENTER);
  await waitFor(path, async () => (await paneState(side))?.path === path);
}

test("a local rename onto an existing file asks first, and Skip keeps both files", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const folder = join(work, "rename");
  mkdirSync(folder);
  writeFileSync(join(folder, "keep.txt"), "keep\n");
  writeFileSync(join(folder, "other.txt"), "other\n");
  await filesPanel();
  await openFolder("local", folder);
  await waitFor("both files", async () => (await paneState("local")).names.length === 2);

  const x = xinput(app);
  await x.click(localRow("other.txt"), { at: "left" });
  x.key("F2");
  await waitFor("the rename field", () => app.eval(() => document.activeElement?.classList.contains("file-rename-input")));
  x.key("ctrl+a");
  x.type("keep.txt");
  x.key("Return");
  const question = await waitFor("the question", () =>
    app.eval(() => document.querySelector('[role="alertdialog"]')?.textContent ?? null),
  );
  assert.match(question, /File already exists.*keep\.txt already exists at the destination/);
  await x.click('[role="alertdialog"] .btn-ghost'); // Skip
  await waitFor("the status", async () => (await statusText()) === "skipped renaming other.txt — keep.txt already exists");
  assert.equal(readFileSync(join(folder, "keep.txt"), "utf8"), "keep\n");
  assert.equal(readFileSync(join(folder, "other.txt"), "utf8"), "other\n");
});

test("a remote rename onto a name the server holds is refused with that name, though the pane does not show it", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const folder = join(sshd.home, "rename-remote");
  mkdirSync(folder);
  writeFileSync(join(folder, "mine.txt"), "mine\n");
  execFileSync("chown", ["-R", `${sshd.user}:`, folder]);
  await filesPanel();
  await openFolder("remote", folder);
  await waitFor("the file", async () => (await paneState("remote")).names.length === 1);
  // Made on the server after the listing: the pane does not show it.
  writeFileSync(join(folder, "theirs.txt"), "theirs\n");
  execFileSync("chown", [`${sshd.user}:`, join(folder, "theirs.txt")]);

  const x = xinput(app);
  await x.click('.file-pane-remote .file-row[data-name="mine.txt"]', { at: "left" });
  x.key("F2");
  await waitFor("the rename field", () => app.eval(() => document.activeElement?.classList.contains("file-rename-input")));
  x.key("ctrl+a");
  x.type("theirs.txt");
  x.key("Return");
  await waitFor("the refusal", async () => (await statusText()) === "cannot rename mine.txt: theirs.txt already exists");
  assert.equal(readFileSync(join(folder, "mine.txt"), "utf8"), "mine\n");
  assert.equal(readFileSync(join(folder, "theirs.txt"), "utf8"), "theirs\n");
});

test("a remote name that is not UTF-8 and its converted twin: each row's delete acts on its own file", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const folder = join(sshd.home, "odd");
  mkdirSync(folder);
  const marked = Buffer.concat([Buffer.from(`${folder}/bad`), Buffer.from([0xff])]);
  const twin = join(folder, "bad\uFFFD");
  writeFileSync(marked, "not utf-8\n");
  writeFileSync(twin, "twin\n");
  // The server's user changes the folder.
  execFileSync("chown", ["-R", `${sshd.user}:`, folder]);
  await filesPanel();
  await openFolder("remote", folder);
  await waitFor("both rows", async () => (await paneState("remote")).names.length === 2);
  assert.deepEqual((await paneState("remote")).names, ["bad\uFFFD", "bad\uFFFD"]);

  const x = xinput(app);
  const deleteByMenu = async (row) => {
    await x.click(row, { button: 3, at: "left" });
    await waitFor("the menu", () => app.eval(() => !!document.querySelector(".term-ctx-menu")));
    await x.click(".term-ctx-menu button.danger");
    await waitFor("the armed Delete", () =>
      app.eval(() => document.querySelector(".term-ctx-menu button.danger")?.textContent === "Click again to delete"),
    );
    await sleep(SECOND_PRESS_AFTER_MS);
    await x.click(".term-ctx-menu button.danger");
  };
  await deleteByMenu(".file-pane-remote .file-row:not(.file-row-updir):not(.not-utf8)");
  await waitFor("the twin gone", () => !existsSync(twin));
  await waitFor("one row left", async () => (await paneState("remote")).names.length === 1);
  assert.ok(existsSync(marked), "the file whose name is not UTF-8 is still there");

  await deleteByMenu(".file-pane-remote .file-row.not-utf8");
  await waitFor("the refusal", async () => (await statusText()) === "file name is not valid UTF-8: bad\uFFFD");
  assert.equal(readFileSync(marked, "utf8"), "not utf-8\n");
});

// A folder download onto a local folder of the same name that holds one of its files: the panel
// asks once, before anything is copied, and Skip existing leaves the user's file as it was while
// the rest comes down; the status line then tells the end.
test("a folder download onto a folder holding a same-named file asks, and Skip keeps the file", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const remoteTop = join(sshd.home, "fold-src");
  mkdirSync(join(remoteTop, "dirA", "sub"), { recursive: true });
  const remoteFiles = { "f01.bin": randomBytes(20_000), "f02.bin": randomBytes(5_000), "sub/g.bin": randomBytes(3_000) };
  for (const [name, data] of Object.entries(remoteFiles)) writeFileSync(join(remoteTop, "dirA", name), data);
  execFileSync("chown", ["-R", `${sshd.user}:`, remoteTop]);
  const localTop = join(work, "fold-down");
  mkdirSync(join(localTop, "dirA"), { recursive: true });
  writeFileSync(join(localTop, "dirA", "f01.bin"), "the user's own f01\n");

  await filesPanel();
  await openFolder("remote", remoteTop);
  await openFolder("local", localTop);
  await waitFor("dirA on both sides", async () =>
    (await paneState("remote")).names.includes("dirA") && (await paneState("local")).names.includes("dirA"),
  );

  const x = xinput(app);
  await x.click('.file-pane-remote .file-row[data-name="dirA"]', { button: 3, at: "left" });
  await waitFor("the menu", () => app.eval(() => !!document.querySelector(".term-ctx-menu")));
  const download = await app.eval(() => {
    const b = [...document.querySelectorAll(".term-ctx-menu button")].find((e) => e.textContent === "Download to local");
    if (!b) return null;
    b.id = "e2e-download-item";
    return true;
  });
  assert.ok(download, "the menu offers Download to local");
  await x.click("#e2e-download-item");
  const question = await waitFor("the question", () =>
    app.eval(() => document.querySelector('[role="alertdialog"]')?.textContent ?? null),
  );
  assert.match(question, /Files already exist.*1 file of dirA already exists at the destination/);
  // Nothing is copied while the question is open.
  assert.deepEqual(await app.invoke("transfer_list", {}).then((l) => l.filter((r) => r.name === "dirA")), []);
  await app.eval(() => {
    const b = [...document.querySelectorAll('[role="alertdialog"] button')].find((e) => e.textContent === "Skip existing");
    b.id = "e2e-skip-existing";
  });
  await x.click("#e2e-skip-existing");
  await waitFor("the end in the status line", async () => (await statusText()) === "downloaded dirA");
  assert.equal(readFileSync(join(localTop, "dirA", "f01.bin"), "utf8"), "the user's own f01\n");
  assert.ok(readFileSync(join(localTop, "dirA", "f02.bin")).equals(remoteFiles["f02.bin"]));
  assert.ok(readFileSync(join(localTop, "dirA", "sub", "g.bin")).equals(remoteFiles["sub/g.bin"]));
  const record = (await app.invoke("transfer_list", {})).find((r) => r.name === "dirA");
  assert.equal(record.status, "done");
  assert.equal(record.filesDone, 2);
});

// TCP connections of this machine in state ESTABLISHED whose far end is 127.0.0.1:port.
function establishedTo(port) {
  const hexPort = port.toString(16).toUpperCase().padStart(4, "0");
  return readFileSync("/proc/net/tcp", "utf8")
    .split("\n")
    .slice(1)
    .filter((line) => {
      const f = line.trim().split(/\s+/);
      return f[2] === `0100007F:${hexPort}` && f[3] === "01";
    }).length;
}

// The page goes away and comes back (as after a crash of the page process) while a download runs:
// the terminal ends, the download runs to its end, and then the connection closes.
test("a reload during a download: the download completes", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  const name = "big-reload.bin";
  const remoteFile = join(sshd.home, name);
  const fd = openSync(remoteFile, "w");
  for (let i = 0; i < 300; i++) writeSync(fd, randomBytes(1 << 20));
  closeSync(fd);
  const want = await sha256Of(remoteFile);
  const localDir = join(work, "reload-down");
  mkdirSync(localDir);

  await filesPanel();
  await setField(app, ".file-pane-remote .file-pane-path input", sshd.home);
  await app.wd.sendKeys(await find(app, ".file-pane-remote .file-pane-path input"), ENTER);
  await waitFor("the big file in the remote listing", async () => (await paneState("remote"))?.names.includes(name));
  await setField(app, ".file-pane-local .file-pane-path input", localDir);
  await app.wd.sendKeys(await find(app, ".file-pane-local .file-pane-path input"), ENTER);
  await waitFor("the empty local folder", async () => (await paneState("local"))?.path === localDir);
  const before = (await app.invoke("transfer_list", {})).length;

  assert.ok(await pressRowButton("remote", name, ".file-transfer"));
  const local = join(localDir, name);
  // The file comes down under a temporary name beside its own, and takes its name when whole.
  const partOf = () => readdirSync(localDir).find((n) => n.startsWith(`.${name}.`) && n.endsWith(".part"));
  const running = await waitFor("the download under way", async () => {
    const record = (await app.invoke("transfer_list", {})).find((r) => r.name === name);
    const part = partOf();
    return record?.status === "running" && part && statSync(join(localDir, part)).size > 0 ? record : null;
  });
  assert.ok(!existsSync(local), "the download was still running at the reload");

  await app.wd.navigate(await app.wd.url());
  await app.waitForPage();
  assert.deepEqual(await sessionIds(app), [], "the reloaded page has no terminal");

  const record = await waitUntil(
    "the download to end",
    async () => {
      const r = (await app.invoke("transfer_list", {})).find((x) => x.id === running.id);
      return r && r.status !== "running" ? r : null;
    },
    120_000,
  );
  assert.equal(record.status, "done", `the download ended ${record.status}: ${record.error}`);
  assert.equal(record.bytesDone, 300 << 20);
  assert.equal(await sha256Of(local), want, "the downloaded copy has the same bytes");
  assert.equal((await app.invoke("transfer_list", {})).length, before + 1);
  // With its last transfer ended, the session's connection closes.
  await waitFor("the connection to close", () => establishedTo(sshd.port) === 0);
  rmSync(remoteFile);
});
