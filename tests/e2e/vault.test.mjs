// The vault dialog in the real window against the real back end: create, lock, unlock with a
// wrong and then the right password, add a credential; the status bar follows.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startApp } from "./lib/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MASTER = "e2e master pw";

function artifactsDir() {
  const build = process.env.OSTREL_APP
    ? resolve(dirname(process.env.OSTREL_APP), "../..")
    : resolve(here, "../../build");
  const dir = join(build, "test-artifacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

async function waitFor(what, fn, timeoutMs = 15_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";
async function find(css) {
  const value = await app.wd.session("POST", "/element", { using: "css selector", value: css });
  return value[ELEMENT_KEY];
}

async function type(css, value) {
  const el = await find(css);
  await app.wd.session("POST", `/element/${el}/clear`, {});
  await app.wd.sendKeys(el, value);
}

// Clicks the button whose text is `text` (inside `scope` when given).
async function clickButton(text, scope = "body") {
  const found = await app.eval(
    (t, s) => {
      const b = [...document.querySelectorAll(`${s} button`)].find((x) => x.textContent.trim() === t);
      if (!b) return false;
      document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
      b.setAttribute("data-e2e-target", "1");
      return true;
    },
    text,
    scope,
  );
  assert.ok(found, `no button "${text}"`);
  await app.wd.click(await find('button[data-e2e-target="1"]'));
}

const dialog = () =>
  app.eval(() => {
    const d = document.querySelector(".modal-vault");
    if (!d) return null;
    return {
      title: d.querySelector(".modal-title")?.textContent,
      errors: [...d.querySelectorAll(".modal-error")].map((e) => e.textContent),
      rows: [...d.querySelectorAll(".vault-row")].map((r) => r.textContent),
    };
  });
const statusVault = () => app.eval(() => document.querySelector(".statusbar .sb-vault")?.textContent ?? null);
const waitStatus = (text) => waitFor(`the status item "${text}"`, async () => (await statusVault()) === text);
const waitTitle = (title) => waitFor(`the "${title}" view`, async () => (await dialog())?.title === title);

test("create, lock, unlock (wrong, then right), add a credential", async () => {
  await waitFor("the page", () => app.eval(() => !!document.querySelector(".vault-toggle")));
  assert.equal(await app.eval(() => document.querySelector(".vault-toggle").title), "Create a credential vault");
  assert.equal(await app.eval(() => document.querySelector(".statusbar")?.textContent.includes("no sessions")), true);
  assert.equal(await statusVault(), null);

  await clickButton("Vault", ".topbar");
  await waitTitle("Create vault");
  await type(".modal-vault input[type=password]", MASTER);
  await type(".modal-vault .field:nth-of-type(2) input", "something else");
  await clickButton("Create vault", ".modal-vault");
  await waitFor("the mismatch", async () => (await dialog()).errors[0] === "passwords do not match");

  await type(".modal-vault .field:nth-of-type(2) input", MASTER);
  await clickButton("Create vault", ".modal-vault");
  await waitTitle("Vault");
  assert.deepEqual(await app.invoke("vault_status", {}), { exists: true, unlocked: true, count: 0 });
  await waitStatus("vault · 0");

  await clickButton("Lock vault", ".modal-vault");
  await waitTitle("Unlock vault");
  await waitStatus("vault locked");

  await type(".modal-vault input[type=password]", "not the password");
  await clickButton("Unlock", ".modal-vault");
  await waitFor("the refusal", async () => (await dialog()).errors[0] === "wrong master password or tampered vault");
  assert.equal((await app.invoke("vault_status", {})).unlocked, false);

  await type(".modal-vault input[type=password]", MASTER);
  await clickButton("Unlock", ".modal-vault");
  await waitTitle("Vault");

  await type('.modal-vault input[placeholder="name (e.g. lab root)"]', "lab root");
  await type('.modal-vault input[placeholder="username"]', "root");
  await type('.modal-vault input[placeholder="password / secret"]', "s3cret pw");
  await clickButton("Add", ".modal-vault");
  await waitFor("the new row", async () => (await dialog()).rows.length === 1);
  assert.deepEqual(
    (await app.invoke("vault_list", {})).map((c) => [c.name, c.username]),
    [["lab root", "root"]],
  );
  await waitFor("the button's count", async () =>
    (await app.eval(() => document.querySelector(".vault-toggle").title)) === "Vault unlocked — 1 credential",
  );

  await waitStatus("vault · 1");

  // The secret never reached the page's storage.
  const stored = await app.eval(() => JSON.stringify({ ...localStorage }));
  assert.ok(!stored.includes("s3cret pw") && !stored.includes(MASTER));

  const png = await app.wd.screenshot();
  writeFileSync(join(artifactsDir(), "vault-dialog.png"), png);

  await clickButton("Done", ".modal-vault");
  await waitFor("the dialog to close", async () => (await dialog()) === null);
});

test("a locked vault at start opens the unlock view by itself", async () => {
  await app.invoke("vault_lock", {});
  await app.restart();
  await waitTitle("Unlock vault");
  await type(".modal-vault input[type=password]", MASTER);
  await clickButton("Unlock", ".modal-vault");
  await waitFor("the dialog to close", async () => (await dialog()) === null);
  await waitStatus("vault · 1");
});
