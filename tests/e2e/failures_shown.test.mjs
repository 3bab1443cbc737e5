// What failed is said in the window: a connections.json cut in half (as another program's crash
// leaves it) is named with its fault in place of an empty tree and left as it is, a folder made
// meanwhile leaves the tree when it is refused, and an export of the unloaded tree is refused; an
// export into a download folder that is full shows the engine's error and no notice of success; a
// snippet added while the disk of the page's own storage is full is said not to be saved.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { click, clickButton, find, setField } from "./lib/page.mjs";
import { waitFor } from "./lib/wait.mjs";

const setup = fileSetup();
let app;
let work;
let downloads;
let dataDir;
// How the download folder was made full, or why it could not be.
let fullHow = null;
// The page's own storage on a small disk of its own (as root), filled by the last test.
let pageData = null;

const wholeTree = JSON.stringify(
  {
    nodes: [
      { id: "f1", kind: "folder", name: "Servers", parentId: null },
      { id: "c1", kind: "connection", name: "web-01", host: "10.0.4.17", port: 22, username: "ops", protocol: "ssh", parentId: "f1" },
    ],
  },
  null,
  2,
);
const cutInHalf = wholeTree.slice(0, Math.floor(wholeTree.length / 2));

// A download folder with no room left: a small tmpfs filled to the last block (as root), else a
// folder the user may not write to.
function makeFullFolder(dir) {
  mkdirSync(dir);
  if (process.getuid?.() === 0) {
    const mounted = spawnSync("mount", ["-t", "tmpfs", "-o", "size=64k", "tmpfs", dir]);
    if (mounted.status === 0) {
      setup.onStop(() => spawnSync("umount", [dir]));
      // Filled until the file system says it is full.
      spawnSync("dd", ["if=/dev/zero", `of=${join(dir, "filler")}`, "bs=4k"]);
      return "a full tmpfs";
    }
  }
  chmodSync(dir, 0o555);
  return "a folder without write permission";
}

before(async () => {
  work = setup.tempDir("ostrel-failures-");
  downloads = join(work, "downloads");
  fullHow = makeFullFolder(downloads);
  mkdirSync(join(work, "config"));
  writeFileSync(join(work, "config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  dataDir = join(work, "data");
  mkdirSync(dataDir, { mode: 0o700 });
  writeFileSync(join(dataDir, "connections.json"), cutInHalf);
  const env = { XDG_CONFIG_HOME: join(work, "config") };
  if (process.getuid?.() === 0) {
    const dir = join(work, "page-data");
    mkdirSync(dir);
    if (spawnSync("mount", ["-t", "tmpfs", "-o", "size=1m", "tmpfs", dir]).status === 0) {
      setup.onStop(() => spawnSync("umount", [dir]));
      pageData = dir;
      env.XDG_DATA_HOME = dir;
    }
  }
  app = await setup.app({ dataDir, env });
});

const treeError = () => app.eval(() => document.querySelector(".tree-load-error")?.textContent ?? null);
const errorChip = () => app.eval(() => document.querySelector(".error-chip")?.textContent ?? null);
const storedText = () => readFileSync(join(dataDir, "connections.json"), "utf8");

test("a connections.json cut in half is named with its fault in the tree, and left as it is", async () => {
  const shown = await waitFor("the tree's error", treeError);
  const file = join(dataDir, "connections.json");
  assert.ok(shown.includes(`${file}: EOF while parsing`), shown);
  assert.equal(await app.eval(() => document.body.textContent.includes("Add your first connection")), false);
  await saveScreenshot(app, "tree-load-error.png");

  // A new connection cannot be saved over it: the file stays as it was.
  await click(app, '.sidebar-tools button[title="New folder"]');
  await waitFor("the folder editor", () => app.eval(() => document.querySelector(".modal-title")?.textContent === "New folder"));
  await setField(app, '.modal input[placeholder="Production"]', "Lab");
  await clickButton(app, "Create");
  const chip = await waitFor("the refusal", async () => {
    const text = await errorChip();
    return text?.startsWith("connections not saved:") ? text : null;
  });
  assert.ok(chip.includes(file), chip);
  assert.equal(storedText(), cutInHalf);
  // The refused folder leaves the tree: nothing can be made inside it.
  await waitFor("the refused folder to leave the tree", () =>
    app.eval(() => ![...document.querySelectorAll(".tree-row .tree-name")].some((e) => e.textContent === "Lab")),
  );

  // An export of the unloaded tree is refused: no file, and the load's fault said.
  await app.eval(() => document.querySelector(".error-chip")?.click());
  await click(app, 'button[title="Export connections (secret-free — no passwords or credential links)"]');
  const refused = await waitFor("the export's refusal", async () => {
    const text = await errorChip();
    return text?.startsWith("connections not exported:") ? text : null;
  });
  assert.ok(refused.startsWith(`connections not exported: the saved connections could not be loaded: ${file}: EOF while parsing`), refused);
  assert.equal(await app.eval(() => document.querySelector(".notice-chip")?.textContent ?? null), null);
  assert.deepEqual(readdirSync(downloads).filter((n) => n.startsWith("ostrel-connections-")), []);

  // Mended by the user, the file loads on request.
  writeFileSync(file, wholeTree);
  await clickButton(app, "Load again", ".tree-load-error");
  await waitFor("the tree", () => app.eval(() => !!document.querySelector('.tree-row[data-node-id="f1"]')));
  assert.equal(await treeError(), null);
});

test("an export into a full download folder shows its error, and no notice of success", async () => {
  await app.eval(() => document.querySelector(".error-chip")?.click());
  await click(app, 'button[title="Export connections (secret-free — no passwords or credential links)"]');
  const chip = await waitFor(`the export's error (${fullHow})`, async () => {
    const text = await errorChip();
    return text?.startsWith("connections not exported:") ? text : null;
  });
  assert.match(chip, /ostrel-connections-\d{4}-\d\d-\d\d\.json: (No space left on device \(os error 28\)|Permission denied \(os error 13\))$/);
  assert.equal(await app.eval(() => document.querySelector(".notice-chip")?.textContent ?? null), null);
  await saveScreenshot(app, "export-failed.png");
  // No export file that reads as written.
  for (const name of readdirSync(downloads).filter((n) => n.startsWith("ostrel-connections-"))) {
    const text = readFileSync(join(downloads, name), "utf8");
    assert.ok(!text.endsWith("}"), `${name} holds a whole export although the download failed`);
  }
});

test("a snippet added while the disk of the page's storage is full is said not to be saved", async (t) => {
  if (!pageData) return t.skip("a small disk of its own needs root (mount)");
  await app.eval(() => document.querySelector(".error-chip")?.click());
  spawnSync("dd", ["if=/dev/zero", `of=${join(pageData, "filler")}`, "bs=4k"]);
  try {
    await click(app, 'button[title^="Saved command snippets"]');
    await waitFor("the Commands tab", () => app.eval(() => !!document.querySelector(".commands-tab")));
    await app.wd.sendKeys(await find(app, 'input[placeholder="name (e.g. tail app logs)"]'), "answer");
    await app.wd.sendKeys(await find(app, 'textarea[placeholder="the command text"]'), "echo 42");
    await clickButton(app, "Add", ".commands-tab");
    const chip = await waitFor("the snippet's error", async () => {
      const text = await errorChip();
      return text?.startsWith("could not save the snippets:") ? text : null;
    });
    assert.equal(chip, `could not save the snippets: the disk that holds the page's storage (${pageData}) is full — it is lost when the window closes`);
    await saveScreenshot(app, "snippet-not-saved.png");
  } finally {
    rmSync(join(pageData, "filler"), { force: true });
  }
});
