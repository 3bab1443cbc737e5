// Importing and exporting connections in the real window: the engine's own XML parser, file
// chooser and downloads, and the nodes saved in the data folder's connections.json.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { startApp } from "./lib/harness.mjs";
import { click, find } from "./lib/page.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";

let app;
let files;
let downloads;

before(async () => {
  files = mkdtempSync(join(tmpdir(), "ostrel-import-"));
  // The program's download folder, through the user-dirs file GLib reads.
  downloads = join(files, "downloads");
  mkdirSync(join(files, "config"));
  writeFileSync(join(files, "config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  app = await startApp({ env: { XDG_CONFIG_HOME: join(files, "config") } });
});
after(async () => {
  await app?.stop();
  if (files) rmSync(files, { recursive: true, force: true });
});

async function openDialog() {
  await click(app, 'button[title="Import from mRemoteNG or PuTTY"]');
  await waitFor("the import dialog", () => app.eval(() => !!document.querySelector(".modal.modal-import")));
}

/** Hands a file to the dialog's chooser as a user's pick would. */
async function chooseFile(name, text) {
  const path = join(files, name);
  writeFileSync(path, text);
  await app.wd.sendKeys(await find(app, ".modal-import input[type=file]"), path);
}

const exported = () => {
  try {
    return readdirSync(downloads).filter((n) => /^ostrel-connections-.*\.json$/.test(n)).sort();
  } catch {
    return [];
  }
};
const exportButton = 'button[title="Export connections (secret-free — no passwords or credential links)"]';

const modalText = (css) => app.eval((c) => document.querySelector(c)?.textContent ?? null, css);

test("a broken XML file is refused with the parser's message", async () => {
  await openDialog();
  await chooseFile("confCons.xml", '<?xml version="1.0"?>\n<mRemoteNG><Node Type="Container"></mRemoteNG>');
  const error = await waitFor("the error", () => modalText(".modal-import .modal-error"));
  assert.equal(error, "Error: not a valid mRemoteNG confCons.xml (XML parse error)");
});

test("an mRemoteNG file is previewed, imported and saved", async () => {
  await chooseFile(
    "confCons.xml",
    `<?xml version="1.0" encoding="utf-8"?>
<mRemoteNG Name="Connections" ConfVersion="2.6">
  <Node Name="Servers" Type="Container">
    <Node Name="Lab" Type="Container">
      <Node Name="&lt;b&gt;bold&lt;/b&gt; box" Type="Connection" Hostname="lab.example" Protocol="SSH2" Port="2222" Username="ops" Password="secret" />
    </Node>
    <Node Name="desk" Type="Connection" Hostname="rdp.example" Protocol="RDP" />
  </Node>
</mRemoteNG>`,
  );
  await waitFor("the preview", () => app.eval(() => !!document.querySelector(".modal-import .import-list")));
  const note = await modalText(".modal-import .modal-note");
  assert.equal(note, "mRemoteNG (confCons.xml) — confCons.xml. 1 connection found, 1 skipped (non-SSH or blank host).");
  assert.equal(await modalText(".import-row"), "Lab / <b>bold</b> boxops@lab.example:2222");
  assert.equal(await app.eval(() => document.querySelector(".import-row b")), null);
  await sleep(200);
  await saveScreenshot(app, "import-preview.png");

  await app.eval(() => [...document.querySelectorAll(".modal-import button")].find((b) => b.textContent === "Import 1 connection").click());
  const done = await waitFor("the done step", () => modalText(".modal-import .import-done"));
  assert.match(done, /^Imported 1 connection into 2 new folders, skipped 1\. No passwords were imported/);

  const saved = await waitFor("connections.json", () => {
    try {
      const { nodes } = JSON.parse(readFileSync(join(app.dataDir, "connections.json"), "utf8"));
      return Array.isArray(nodes) && nodes.length === 3 ? nodes : null;
    } catch {
      return null;
    }
  });
  const [top, lab, box] = saved;
  assert.match(top.name, /^Imported from mRemoteNG \(\d{4}-\d\d-\d\d\)$/);
  assert.deepEqual([top.parentId, lab.name, lab.parentId], [null, "Lab", top.id]);
  assert.deepEqual(box, { id: box.id, kind: "connection", name: "<b>bold</b> box", host: "lab.example", port: 2222, username: "ops", parentId: lab.id });
  assert.doesNotMatch(readFileSync(join(app.dataDir, "connections.json"), "utf8"), /secret/);
});

test("Export writes the tree without credential links to the download folder, never over a file", async () => {
  await app.eval(() => [...document.querySelectorAll(".modal-import button")].find((b) => b.textContent === "Done")?.click());
  await click(app, exportButton);
  const [first] = await waitFor("the exported file", () => (exported().length === 1 ? exported() : null));
  assert.match(first, /^ostrel-connections-\d{4}-\d\d-\d\d\.json$/);
  const notice = await waitFor("the notice", () => modalText(".notice-chip"));
  assert.equal(notice, "connections exported (no passwords or credential links included)");
  const text = await waitFor("the whole file", () => {
    const t = readFileSync(join(downloads, first), "utf8");
    return t.endsWith("}") ? t : null;
  });
  const file = JSON.parse(text);
  assert.equal(file.ostrelConnections, 1);
  assert.deepEqual(file.nodes.map((n) => n.name).slice(1), ["Lab", "<b>bold</b> box"]);
  assert.equal(await app.wd.url(), "ostrel://app/index.html", "the page stayed where it was");

  await click(app, exportButton);
  const both = await waitFor("a second file", () => (exported().length === 2 ? exported() : null));
  assert.deepEqual(both, [first, first.replace(/\.json$/, " (1).json")].sort());
});

// After a restart the page's tree comes from connections_load: its nodes keep the program's key
// order, so the same tree exports to the same bytes.
test("an export after a restart holds the same bytes", async () => {
  const earlier = exported();
  const before = readFileSync(join(downloads, earlier[0]), "utf8");
  await app.restart();
  await waitFor("the loaded tree", () => app.eval(() => document.body.textContent.includes("Imported from mRemoteNG")));
  await click(app, exportButton);
  const after = await waitFor("the third export", () => {
    const added = exported().find((n) => !earlier.includes(n));
    const t = added ? readFileSync(join(downloads, added), "utf8") : "";
    return t.endsWith("}") ? t : null;
  });
  assert.equal(after, before);
});
