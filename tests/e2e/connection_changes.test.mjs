// Changing saved connections in the real window: a change the back end cannot store is reported,
// Bulk edit takes the keyboard when it opens, and a template whose credential is gone saves what
// the editor shows.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { fileSetup } from "./lib/fileSetup.mjs";
import { clickButton, find, setField } from "./lib/page.mjs";
import { waitFor } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, xinput } from "./lib/xinput.mjs";

const conn = (id, name) => ({ id, kind: "connection", name, host: "127.0.0.1", port: 22, username: "u", protocol: "ssh", parentId: null });

const setup = fileSetup();
let app;
let dataDir;

before(async () => {
  dataDir = setup.tempDir("ostrel-changes-e2e-");
  writeFileSync(join(dataDir, "connections.json"), JSON.stringify({ nodes: [conn("c-a", "alpha"), conn("c-b", "beta")] }, null, 2));
  app = await setup.app({ dataDir });
});

const treeNames = () => app.eval(() => [...document.querySelectorAll(".tree-row .tree-name")].map((e) => e.textContent));
const storedNodes = () => JSON.parse(readFileSync(join(dataDir, "connections.json"), "utf8")).nodes;
const modalTitle = () => app.eval(() => document.querySelector(".modal-title")?.textContent ?? null);

test("a folder the back end cannot store is reported with its error text", async () => {
  await waitFor("the stored connections in the tree", async () => (await treeNames()).includes("beta"));
  // A folder where the saved file should be: the save cannot put its file in place.
  const store = join(dataDir, "connections.json");
  renameSync(store, `${store}.kept`);
  mkdirSync(store);
  try {
    await app.wd.click(await find(app, '.sidebar-tools button[title="New folder"]'));
    await waitFor("the folder editor", async () => (await modalTitle()) === "New folder");
    await setField(app, '.modal input[placeholder="Production"]', "Unsaved");
    await clickButton(app, "Create");
    const chip = await waitFor("the error chip", () => app.eval(() => document.querySelector(".error-chip")?.textContent ?? null));
    assert.equal(chip, "connections not saved: cannot save connections.json: Is a directory (os error 21)");
    // The folder the back end could not save leaves the tree, and the back end holds none of it.
    await waitFor("the unsaved folder to leave the tree", async () => !(await treeNames()).includes("Unsaved"));
    assert.deepEqual((await app.invoke("connections_load", {})).map((n) => n.name), ["alpha", "beta"]);
  } finally {
    rmSync(store, { recursive: true, force: true });
    renameSync(`${store}.kept`, store);
  }
  assert.deepEqual(
    storedNodes().map((n) => n.name),
    ["alpha", "beta"],
  );
  await app.wd.click(await find(app, ".error-chip"));
});

test("Escape closes Bulk edit right after it opens", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const x = xinput(app);
  await x.click('.sidebar-tools button[title="Select multiple connections to bulk edit"]');
  await waitFor("bulk-select mode", () => app.eval(() => !!document.querySelector(".bulk-bar")));
  await x.click('.tree-row[data-node-id="c-a"]');
  await waitFor("one connection checked", () => app.eval(() => document.querySelector(".bulk-bar span")?.textContent === "1 selected"));
  await x.click(".bulk-bar .btn-primary");
  await waitFor("the bulk editor", () => app.eval(() => !!document.querySelector('[aria-label="Bulk edit connections"]')));
  x.key("Escape");
  await waitFor("the bulk editor to close", () => app.eval(() => !document.querySelector('[aria-label="Bulk edit connections"]')));
  assert.equal(await app.eval(() => document.querySelector(".bulk-bar span")?.textContent), "1 selected", "still in bulk-select mode");
  await x.click('.sidebar-tools button[title="Exit bulk select"]');
});

test("a template whose credential is gone saves a connection that asks for the password", async () => {
  await app.invoke("vault_create", { master: "correct horse battery" });
  await app.invoke("vault_add", { name: "lab", username: "root", secret: "pw" });
  await app.eval(() =>
    localStorage.setItem(
      "ostrel.templates.v1",
      JSON.stringify([{ id: "t1", name: "ops template", protocol: "ssh", port: 2222, username: "ops", credentialId: "9b1c0d2e-0000-4000-8000-000000000000" }]),
    ),
  );
  // The templates are read when the page starts.
  await app.wd.navigate(await app.wd.url());
  await app.waitForPage();
  await waitFor("the unlocked vault", () => app.eval(() => !!document.querySelector(".vault-toggle.unlocked")));

  await app.wd.click(await find(app, '.sidebar-tools button[title="New connection"]'));
  await waitFor("the connection editor", async () => (await modalTitle()) === "New connection");
  const template = await app.eval(() => {
    const label = [...document.querySelectorAll(".modal label")].find((l) => l.textContent.startsWith("Start from template"));
    label?.querySelector("select")?.setAttribute("data-e2e-template", "1");
    return !!label;
  });
  assert.ok(template, "the template choice");
  await app.wd.sendKeys(await find(app, "select[data-e2e-template]"), "ops");
  await waitFor("the template's port", () => app.eval(() => document.querySelector('.modal input[placeholder="22"]')?.value === "2222"));
  const shown = await app.eval(() => {
    const select = [...document.querySelectorAll(".modal select")].find((s) => [...s.options].some((o) => o.textContent === "(prompt for password)"));
    return select ? select.selectedOptions[0]?.textContent : null;
  });
  assert.equal(shown, "(prompt for password)");
  assert.match(await app.eval(() => document.querySelector(".modal").textContent), /Its previous credential no longer exists/);

  await setField(app, '.modal input[placeholder="web-01"]', "from-template");
  await setField(app, '.modal input[placeholder="10.0.4.17"]', "127.0.0.1");
  await clickButton(app, "Create");
  const saved = await waitFor("the stored connection", () => storedNodes().find((n) => n.name === "from-template"));
  assert.deepEqual(saved, {
    id: saved.id,
    kind: "connection",
    name: "from-template",
    host: "127.0.0.1",
    port: 2222,
    username: "ops",
    protocol: "ssh",
    parentId: null,
  });
});
