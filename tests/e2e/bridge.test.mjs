// The command bridge through the real window: answers (their keys in the program's order),
// argument errors, unknown names, and a start-up that touches nothing in a missing data
// directory and keeps the browser engine's own files private, in their own folders.
import assert from "node:assert/strict";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { fileSetup } from "./lib/fileSetup.mjs";
import { waitFor } from "./lib/wait.mjs";

const setup = fileSetup();
let app;
let parent;
let dataDir;
let xdgData;
let xdgCache;
before(async () => {
  parent = setup.tempDir("ostrel-e2e-missing-");
  dataDir = join(parent, "not", "there");
  // The engine's folders go under the user's XDG folders: here, ones the test owns.
  xdgData = join(parent, "xdg-data");
  xdgCache = join(parent, "xdg-cache");
  app = await setup.app({ env: { OSTREL_DATA_DIR: dataDir, XDG_DATA_HOME: xdgData, XDG_CACHE_HOME: xdgCache } });
});

// Every folder and file below `dir` (itself included), with its permission bits. A file the
// engine removes between the listing and its stat (a database's journal) is left out.
function modesUnder(dir) {
  const out = [[dir, statSync(dir).mode & 0o777, true]];
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    const path = join(entry.parentPath ?? entry.path, entry.name);
    const st = statSync(path, { throwIfNoEntry: false });
    if (st) out.push([path, st.mode & 0o777, entry.isDirectory()]);
  }
  return out;
}

test("start-up creates nothing in a missing data directory; the engine's own files are private", async () => {
  // The page keeps its preferences in local storage: the engine writes them to disk.
  await app.eval(() => localStorage.setItem("ostrel.e2e-probe.v1", "x".repeat(1000)));
  const filesIn = (dir) => (existsSync(dir) ? modesUnder(dir).filter(([, , isDir]) => !isDir) : []);
  await waitFor("the engine's local storage on disk", () => [xdgData, dataDir].some((d) => filesIn(d).length > 0));
  assert.equal(existsSync(join(parent, "not")), false, "nothing of the data directory exists");
  const engineFiles = filesIn(xdgData);
  // The engine's folders are the program's own and private; what the engine writes inside them
  // takes the engine's modes under the user's mask and is private through them.
  for (const dir of [xdgData, xdgCache]) {
    const own = join(dir, "com.quellan.ostrel");
    if (existsSync(own)) assert.equal((statSync(own).mode & 0o777).toString(8), "700", own);
  }
  assert.ok(existsSync(join(xdgData, "com.quellan.ostrel")), "the engine's data folder");
  assert.ok(engineFiles.every(([path]) => path.startsWith(join(xdgData, "com.quellan.ostrel"))));
});

test("logs_dir answers the logs folder of the data directory", async () => {
  assert.equal(await app.invoke("logs_dir", {}), join(dataDir, "logs"));
});

test("an unknown name and argument errors reject with their exact text", async () => {
  const cases = [
    ["nope", {}, "Command nope not found"],
    ["read_log", {}, "invalid args `path` for command `read_log`: command read_log missing required key path"],
    ["read_log", { path: 5 }, "invalid args `path` for command `read_log`: invalid type: integer `5`, expected a string"],
  ];
  for (const [name, args, text] of cases)
    assert.deepEqual(await app.call(name, args), { ok: false, error: text, isString: true }, name);
});

test("a null answer resolves with null", async () => {
  assert.deepEqual(await app.call("vault_lock", {}), { ok: true, value: null });
});

test("task commands answer through the same bridge, with arrays and objects intact", async () => {
  assert.deepEqual(await app.call("vault_create", { master: "correct horse battery" }, 60_000), {
    ok: true,
    value: null,
  });
  assert.deepEqual(await app.call("vault_list", {}), { ok: true, value: [] });
  const added = await app.call("vault_add", { name: "wörk", username: "ana", secret: "s3cret" }, 60_000);
  assert.equal(added.ok, true, JSON.stringify(added));
  const list = await app.invoke("vault_list", {});
  assert.equal(list.length, 1);
  assert.equal(list[0].name, "wörk");
  assert.equal(list[0].username, "ana");
  assert.equal(JSON.stringify(list).includes("s3cret"), false);
});

// Each call's answer reaches the page as the program wrote it: keys in the program's order, the
// same on every call.
test("answers keep the program's key order, call after call", async () => {
  const node = {
    id: "c1", kind: "connection", name: "Web", host: "web.example", port: 2222, username: "ana",
    credentialId: "cred-1", preConnectCommands: "cd /srv", postConnectCommands: "uptime", parentId: null,
    protocol: "ssh",
  };
  await app.invoke("connections_upsert", { node: { id: "f1", kind: "folder", name: "Servers" } });
  await app.invoke("connections_upsert", { node: { ...node, parentId: "f1" } });
  for (let call = 0; call < 3; call++) {
    assert.deepEqual(Object.keys(JSON.parse(await app.answerText("vault_status"))), ["exists", "unlocked", "count"]);
    const [folder, connection] = JSON.parse(await app.answerText("connections_load"));
    assert.deepEqual(Object.keys(folder), ["id", "kind", "name", "parentId"]);
    assert.deepEqual(Object.keys(connection), Object.keys(node));
  }
});
