// A remote folder of 20,000 entries in the real window: the page keeps answering while it opens
// and while it is left, and a row near its end is reached by the keyboard, selected with a real
// click, renamed and downloaded.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { ENTER, find, setField } from "./lib/page.mjs";
import { pageBlocksSoFar, startPageBlocks, stopPageBlocks } from "./lib/pageBlocks.mjs";
import { openFilesPanel } from "./lib/sessions.mjs";
import { waitFor as waitUntil } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, pointOf, xinput } from "./lib/xinput.mjs";

const ENTRIES = 20_000;
// A fault, not a benchmark: the window must never stop answering for seconds.
const WORST_BLOCK_MS = 2000;
const waitFor = (what, fn) => waitUntil(what, fn, 60_000);

const setup = fileSetup();
let app;
let sshd;
let work;

before(async () => {
  sshd = setup.sshd();
  work = setup.tempDir("ostrel-files-big-");
  if (sshd.skip) return;
  const big = join(sshd.home, "big");
  mkdirSync(big);
  for (let i = 0; i < ENTRIES; i++) writeFileSync(join(big, `n${String(i).padStart(5, "0")}.txt`), `file ${i}\n`);
  // The server's user renames in it.
  execFileSync("chown", ["-R", `${sshd.user}:`, big]);
  app = await setup.app();
});

const remoteRow = (name) => `.file-pane-remote .file-row[data-name="${name}"]`;

test("a 20,000-entry remote folder opens without blocking; a row near its end is renamed and downloaded", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const big = join(sshd.home, "big");
  const down = join(work, "down");
  mkdirSync(down);

  await openFilesPanel(app, sshd, 60_000);
  await setField(app, ".file-pane-local .file-pane-path input", down);
  await app.wd.sendKeys(await find(app, ".file-pane-local .file-pane-path input"), ENTER);
  await waitFor("the local folder", () => app.eval((p) => document.querySelector(".file-pane-local .file-pane-path input").value === p, down));

  await startPageBlocks(app);
  await setField(app, ".file-pane-remote .file-pane-path input", big);
  await app.wd.sendKeys(await find(app, ".file-pane-remote .file-pane-path input"), ENTER);
  await waitFor("the big folder", () => app.eval(() => !!document.querySelector('.file-pane-remote .file-row[data-name="n00000.txt"]')));
  const opened = await pageBlocksSoFar(app);
  const drawn = await app.eval(() => document.querySelectorAll(".file-pane-remote .file-row").length);
  assert.ok(drawn < 200, `${drawn} rows drawn for a folder of ${ENTRIES}`);

  // The keyboard takes the list to its end: a real click on the first row, then End.
  const x = xinput(app);
  await x.click(remoteRow("n00000.txt"), { at: "left" });
  x.key("End");
  const target = "n19990.txt";
  await waitFor("a row near the end in view", () => app.eval((css) => !!document.querySelector(css), remoteRow(target)));
  await x.click(remoteRow(target), { at: "left" });
  await waitFor("the row selected", () => app.eval((css) => document.querySelector(css)?.classList.contains("selected"), remoteRow(target)));

  x.key("F2");
  await waitFor("the rename field", () => app.eval(() => document.activeElement?.classList.contains("file-rename-input")));
  x.key("ctrl+a");
  x.type("renamed-near-end.txt");
  x.key("Return");
  await waitFor("the file renamed on the server", () => existsSync(join(big, "renamed-near-end.txt")) && !existsSync(join(big, target)));
  const renamed = remoteRow("renamed-near-end.txt");
  await waitFor("the renamed row", () => app.eval((css) => !!document.querySelector(css), renamed));
  // Enter gave the keys back to the list.
  assert.ok(await app.eval(() => document.activeElement?.matches(".file-pane-remote .file-list")), "the list has the keyboard");

  // Its row's download button shows under the pointer.
  // (The pointer goes to the row again on each look: a re-listing may still move it.)
  await waitFor("the row's buttons", async () => {
    await x.moveTo(await pointOf(app, renamed, "left"));
    return app.eval((css) => document.querySelector(`${css} .file-transfer`)?.getBoundingClientRect().width > 0, renamed);
  });
  await x.click(`${renamed} .file-transfer`);
  await waitFor("the download", () => existsSync(join(down, "renamed-near-end.txt")) && readFileSync(join(down, "renamed-near-end.txt"), "utf8") === "file 19990\n");
  await saveScreenshot(app, "files-big-folder.png");

  // Leaving the folder, once the re-listing that follows the finished download is done.
  const up = '.file-pane-remote button[title="Up one level"]';
  await waitFor("the pane not busy", () => app.eval((css) => !document.querySelector(css).disabled, up));
  await x.click(up);
  await waitFor("the home folder", () => app.eval((p) => document.querySelector(".file-pane-remote .file-pane-path input").value === p, sshd.home));
  const worst = await stopPageBlocks(app);
  t.diagnostic(`longest page block: ${opened} ms opening, ${worst} ms in all`);
  assert.ok(worst < WORST_BLOCK_MS, `the page stopped answering for ${worst} ms`);
});
