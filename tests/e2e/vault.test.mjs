// The vault dialog in the real window against the real back end: create, lock, unlock with a
// wrong and then the right password, add a credential; the status bar follows.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { startApp } from "./lib/harness.mjs";
import { clickButton, setField } from "./lib/page.mjs";
import { waitFor } from "./lib/wait.mjs";

const MASTER = "e2e master pw";

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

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

  await clickButton(app, "Vault", ".topbar");
  await waitTitle("Create vault");
  await setField(app, ".modal-vault input[type=password]", MASTER);
  await setField(app, ".modal-vault .field:nth-of-type(2) input", "something else");
  await clickButton(app, "Create vault", ".modal-vault");
  await waitFor("the mismatch", async () => (await dialog()).errors[0] === "passwords do not match");

  await setField(app, ".modal-vault .field:nth-of-type(2) input", MASTER);
  await clickButton(app, "Create vault", ".modal-vault");
  await waitTitle("Vault");
  assert.deepEqual(await app.invoke("vault_status", {}), { exists: true, unlocked: true, count: 0 });
  await waitStatus("vault · 0");

  await clickButton(app, "Lock vault", ".modal-vault");
  await waitTitle("Unlock vault");
  await waitStatus("vault locked");

  await setField(app, ".modal-vault input[type=password]", "not the password");
  await clickButton(app, "Unlock", ".modal-vault");
  await waitFor("the refusal", async () => (await dialog()).errors[0] === "wrong master password or tampered vault");
  assert.equal((await app.invoke("vault_status", {})).unlocked, false);

  await setField(app, ".modal-vault input[type=password]", MASTER);
  await clickButton(app, "Unlock", ".modal-vault");
  await waitTitle("Vault");

  await setField(app, '.modal-vault input[placeholder="name (e.g. lab root)"]', "lab root");
  await setField(app, '.modal-vault input[placeholder="username"]', "root");
  await setField(app, '.modal-vault input[placeholder="password / secret"]', "s3cret pw");
  await clickButton(app, "Add", ".modal-vault");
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

  await saveScreenshot(app, "vault-dialog.png");

  await clickButton(app, "Done", ".modal-vault");
  await waitFor("the dialog to close", async () => (await dialog()) === null);
});

test("a locked vault at start opens the unlock view by itself", async () => {
  await app.invoke("vault_lock", {});
  await app.restart();
  await waitTitle("Unlock vault");
  await setField(app, ".modal-vault input[type=password]", MASTER);
  await clickButton(app, "Unlock", ".modal-vault");
  await waitFor("the dialog to close", async () => (await dialog()) === null);
  await waitStatus("vault · 1");
});

test("a lone surrogate from the page is refused at either end; what is accepted opens again", async () => {
  // The vault is unlocked and holds "lab root". A text pasted with a broken character reaches
  // the bridge as JSON.stringify escapes it: "\udc00" or "\ud800".
  const add = (name, secret = "pw") => app.call("vault_add", { name, username: "u", secret });
  const trailing = await add("broken \udc00");
  const leading = await add("broken \ud800");
  const inSecret = await add("fine", "pw \udc00");
  assert.equal(trailing.ok, false);
  assert.equal(trailing.error, leading.error);
  assert.equal(inSecret.error, leading.error);
  // A whole character outside the plane of the first 65,536 is one pair of surrogates: accepted.
  assert.equal((await add("smile \ud83d\ude00", "pw \ud83d\ude00")).ok, true);

  await app.invoke("vault_lock", {});
  await app.invoke("vault_unlock", { master: MASTER });
  const names = (await app.invoke("vault_list", {})).map((c) => c.name).sort();
  assert.deepEqual(names, ["lab root", "smile \u{1F600}"]);
});
