// Importing and exporting connections in the real window: the engine's own XML parser, file
// chooser and downloads, and the nodes saved in the data folder's connections.json.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { click, clickButton, find } from "./lib/page.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";

const setup = fileSetup();
let app;
let files;
let downloads;

before(async () => {
  files = setup.tempDir("ostrel-import-");
  // The program's download folder, through the user-dirs file GLib reads.
  downloads = join(files, "downloads");
  mkdirSync(join(files, "config"));
  writeFileSync(join(files, "config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  app = await setup.app({ env: { XDG_CONFIG_HOME: join(files, "config") } });
});

async function openDialog() {
  await click(app, 'button[title="Import from mRemoteNG or PuTTY"]');
  await waitFor("the import dialog", () => app.eval(() => !!document.querySelector(".modal.modal-import")));
}

/** Hands a file (text, or bytes) to the dialog's chooser as a user's pick would. */
async function chooseFile(name, content) {
  const path = join(files, name);
  writeFileSync(path, content);
  await app.wd.sendKeys(await find(app, ".modal-import input[type=file]"), path);
}

const closeDialog = async () => {
  await app.eval(() => document.querySelector(".modal-import .modal-head button")?.click());
  await waitFor("the dialog to close", () => app.eval(() => !document.querySelector(".modal-import")));
};

const savedNodes = () => {
  try {
    return JSON.parse(readFileSync(join(app.dataDir, "connections.json"), "utf8")).nodes ?? [];
  } catch {
    return [];
  }
};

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
  // The download is written after the file appears: the next test reads it whole.
  await waitFor("the second file whole", () => readFileSync(join(downloads, both[0]), "utf8").endsWith("}"));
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

test("a PuTTY registry export as Registry Editor writes it (UTF-16 with a byte-order mark) is imported", async () => {
  const before = savedNodes().length;
  await openDialog();
  const reg = [
    "Windows Registry Editor Version 5.00",
    "",
    "[HKEY_CURRENT_USER\\Software\\Vendrimoor\\PuTTY\\Sessions\\Default%20Settings]",
    '"HostName"=""',
    "",
    "[HKEY_CURRENT_USER\\Software\\Vendrimoor\\PuTTY\\Sessions\\Caf%C3%A9%20gateway]",
    '"HostName"="gw.example"',
    '"PortNumber"=dword:00001f90',
    '"UserName"="zoë"',
    '"Protocol"="ssh"',
    "",
    "[HKEY_CURRENT_USER\\Software\\Vendrimoor\\PuTTY\\Sessions\\old%20router]",
    '"HostName"="10.0.0.1"',
    '"Protocol"="telnet"',
    "",
  ].join("\r\n");
  await chooseFile("putty-sessions.reg", Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(reg, "utf16le")]));
  await waitFor("the preview", () => app.eval(() => !!document.querySelector(".modal-import .import-list")));
  assert.equal(
    await modalText(".modal-import .modal-note"),
    "PuTTY sessions (.reg export) — putty-sessions.reg. 1 connection found, 1 skipped (non-SSH or blank host).",
  );
  assert.equal(await modalText(".import-row"), "Café gatewayzoë@gw.example:8080");
  await app.eval(() => [...document.querySelectorAll(".modal-import button")].find((b) => b.textContent === "Import 1 connection").click());
  await waitFor("the done step", () => modalText(".modal-import .import-done"));
  const nodes = await waitFor("the saved nodes", () => (savedNodes().length === before + 2 ? savedNodes().slice(before) : null));
  assert.match(nodes[0].name, /^Imported from PuTTY \(\d{4}-\d\d-\d\d\)$/);
  assert.deepEqual(nodes[1], { id: nodes[1].id, kind: "connection", name: "Café gateway", host: "gw.example", port: 8080, username: "zoë", parentId: nodes[0].id });
  await app.eval(() => [...document.querySelectorAll(".modal-import button")].find((b) => b.textContent === "Done").click());
});

// The worst files under the size cap: each is answered while the user waits, not minutes later
// (the engine's XML parser takes time with the square of one element's attribute count: one such
// file kept an idle machine's page busy 50 s, and a file of 400,000 connections never came back).
// Idle, each takes a few seconds at most; the bound leaves room for a machine under heavy load.
const BOUND_MS = 30_000;
const attrs = (n, value = "") => Array.from({ length: n }, (_, i) => `a${i}="${value}"`).join(" ");
const mremoteng = (body) => `<?xml version="1.0"?>\n<mRemoteNG><Node Type="Container" Name="c">${body}</Node></mRemoteNG>`;
const worstCases = [
  ["400,000 attributes on one element", () => mremoteng(`<Node ${attrs(400_000)}/>`), /^Error: .*\(an element with over 256 attributes\)$/],
  [
    "a million long attributes, 250 to an element, up to the size cap",
    () => mremoteng(`<Node Type="Connection" ${attrs(250, "x".repeat(24))}/>`.repeat(3_980)),
    /^Parsed as mRemoteNG \(confCons\.xml\) but found no importable SSH connections \(3980 entries skipped/,
  ],
  ["attributes over the file's bound", () => mremoteng(`<Node ${attrs(250)}/>`.repeat(4_100)), /^Error: .*\(over 1000000 attributes\)$/],
  [
    "400,000 connections",
    () => mremoteng('<Node Type="Connection" Name="n" Hostname="h" Protocol="SSH2"/>'.repeat(400_000)),
    /^Error: .*\(over 50000 elements\)$/,
  ],
  [
    "5,000 connections, the most one import takes",
    () => mremoteng('<Node Type="Connection" Name="n" Hostname="h" Protocol="SSH2"/>'.repeat(5_000)),
    /^preview .* 5000 connections found\.$/,
  ],
  ["30 MB of line breaks in a session file", () => `HostName=h\r\n${"\r\n".repeat(15e6)}Protocol=ssh`, /^preview PuTTY session file/],
  [
    "a container nested 40,000 deep",
    () => mremoteng(`${'<Node Type="Container" Name="d">'.repeat(40_000)}${"</Node>".repeat(40_000)}`),
    /^Error: confCons\.xml nests containers more than 64 deep$/,
  ],
  [
    "2,000 nested containers of long names and 5,000 connections",
    () =>
      mremoteng(
        `<Node Type="Container" Name="${"d".repeat(100)}">`.repeat(2_000) +
          '<Node Type="Connection" Name="n" Hostname="h" Protocol="SSH2"/>'.repeat(5_000) +
          "</Node>".repeat(2_000),
      ),
    /^Error: confCons\.xml nests containers more than 64 deep$/,
  ],
  [
    "a document type that hides the rest of the file from the scan",
    () => `<?xml version="1.0"?><!DOCTYPE m [<!NOTATION n SYSTEM "> <!--">]><mRemoteNG><Node ${attrs(100_000)}/></mRemoteNG>`,
    /^Error: .*\(a DOCTYPE declaration\)$/,
  ],
  [
    "1,000 attribute defaults for each of 10,000 elements",
    () =>
      `<?xml version="1.0"?><!DOCTYPE mRemoteNG [<!ATTLIST Node ${Array.from({ length: 1_000 }, (_, i) => `d${i} CDATA "v"`).join(" ")}>]>` +
      `<mRemoteNG><Node Type="Container">${"<Node/>".repeat(10_000)}</Node></mRemoteNG>`,
    /^Error: .*\(a DOCTYPE declaration\)$/,
  ],
];
for (const [name, make, answer] of worstCases) {
  test(`the dialog answers a file of ${name} within seconds`, async (t) => {
    await openDialog();
    t.after(closeDialog);
    await chooseFile("worst.xml", make());
    const start = Date.now();
    const shown = await waitFor(
      "the dialog's answer",
      () =>
        app.eval(() => {
          const error = document.querySelector(".modal-import .modal-error")?.textContent;
          if (error) return error;
          return document.querySelector(".modal-import .import-list") && `preview ${document.querySelector(".modal-import .modal-note").textContent}`;
        }),
      BOUND_MS,
    );
    // A busy page answers the poll late: the time is checked as well.
    assert.ok(Date.now() - start <= BOUND_MS, `answered after ${Date.now() - start} ms`);
    assert.match(shown, answer);
  });
}

// An import as large as people have: every connection reaches connections.json, saved by the
// back end in grouped writes while the dialog waits for the last answer.
test("2,000 connections are imported through the dialog and all saved", async () => {
  const before = savedNodes().length;
  const folders = 20;
  const perFolder = 100;
  const body = Array.from(
    { length: folders },
    (_, f) =>
      `<Node Type="Container" Name="site ${f}">` +
      Array.from({ length: perFolder }, (_, i) => `<Node Type="Connection" Name="host ${f}-${i}" Hostname="10.${f}.0.${i}" Protocol="SSH2" Port="22"/>`).join("") +
      "</Node>",
  ).join("");
  await openDialog();
  await chooseFile("big-confCons.xml", mremoteng(body));
  await waitFor("the preview", () => app.eval(() => !!document.querySelector(".modal-import .import-list")));
  assert.equal(await modalText(".modal-import .import-count"), "2000 / 2000 selected");
  const drawn = await app.eval(() => document.querySelectorAll(".modal-import .import-row").length);
  assert.ok(drawn > 0 && drawn < 100, `the preview draws the rows in view, not all: ${drawn}`);

  await clickButton(app, "Import 2000 connections", ".modal-import");
  const done = await waitFor("the done step", () => modalText(".modal-import .import-done"), 120_000);
  assert.match(done, /^Imported 2000 connections into 21 new folders\./);
  const added = await waitFor("every node in connections.json", () => {
    const nodes = savedNodes();
    return nodes.length === before + 2_000 + folders + 1 ? nodes.slice(before) : null;
  });
  const names = new Set(added.filter((n) => n.kind === "connection").map((n) => n.name));
  for (let f = 0; f < folders; f++) for (let i = 0; i < perFolder; i++) assert.ok(names.has(`host ${f}-${i}`), `host ${f}-${i}`);
  await clickButton(app, "Done", ".modal-import");
});

// A store that refuses every save (a folder stands where connections.json is renamed to): the
// dialog says that nothing was saved instead of "Imported", and nothing of the import stays.
test("an import that saved nothing reports the failure and the saved count", async (t) => {
  const file = join(app.dataDir, "connections.json");
  renameSync(file, `${file}.kept`);
  mkdirSync(join(file, "in-the-way"), { recursive: true });
  t.after(() => {
    rmSync(file, { recursive: true, force: true });
    renameSync(`${file}.kept`, file);
  });
  const importFolderRows = () =>
    app.eval(() => [...document.querySelectorAll(".tree-row .tree-name")].filter((e) => e.textContent.startsWith("Imported from")).length);
  const foldersBefore = await importFolderRows();
  await openDialog();
  t.after(closeDialog);
  await chooseFile(
    "confCons.xml",
    mremoteng('<Node Type="Connection" Name="a" Hostname="a.example" Protocol="SSH2"/><Node Type="Connection" Name="b" Hostname="b.example" Protocol="SSH2"/>'),
  );
  await waitFor("the preview", () => app.eval(() => !!document.querySelector(".modal-import .import-list")));
  await clickButton(app, "Import 2 connections", ".modal-import");
  const error = await waitFor("the failure", () => modalText(".modal-import .modal-error"));
  assert.equal(error, "Import failed: cannot save connections.json: Is a directory (os error 21). 0 of 2 connections saved.");
  assert.equal(await modalText(".modal-import .import-done"), null);
  // Nothing of the import stays, in the back end or in the page's tree.
  const held = await app.invoke("connections_load", {});
  assert.equal(held.filter((n) => n.host === "a.example" || n.host === "b.example").length, 0);
  await waitFor("the tree without the failed import's folder", async () => (await importFolderRows()) === foldersBefore);
});
