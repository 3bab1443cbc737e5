// The command bridge through the real window: answers, argument errors, unknown names, and a
// start-up that touches nothing in a missing data directory.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/harness.mjs";

let app;
let parent;
let dataDir;
before(async () => {
  parent = mkdtempSync(join(tmpdir(), "ostrel-e2e-missing-"));
  dataDir = join(parent, "not", "there");
  app = await startApp({ env: { OSTREL_DATA_DIR: dataDir } });
});
after(async () => {
  await app?.stop();
  rmSync(parent, { recursive: true, force: true });
});

test("start-up creates none of the program's files in a missing data directory", async () => {
  for (const name of ["connections.json", "known_hosts.json", "vault.ostrel", "logs"])
    assert.equal(existsSync(join(dataDir, name)), false, name);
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
