// The vault dialog in the real window against the real back end: create, lock, unlock with a
// wrong and then the right password, add a credential; the status bar follows.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { click, clickButton, setField } from "./lib/page.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, SECOND_PRESS_AFTER_MS, xinput } from "./lib/xinput.mjs";

const MASTER = "e2e master pw";

const setup = fileSetup();
let app;
before(async () => {
  app = await setup.app();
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

// A long list draws only the rows in view; the row in edit mode keeps what was typed in it while
// the list scrolls it out of view and back, and the rows met by scrolling take their clicks.
test("the manage list of many credentials scrolls with a row in edit mode, and deletes a far row", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  // The vault is unlocked and holds "lab root" and "smile 😀"; 25 more make a list far longer
  // than its box (each add saves the vault: they are sent at once and waited for by count).
  await app.eval(() => {
    for (let i = 0; i < 25; i++) window.ostrel.invoke("vault_add", { name: `more ${String(i).padStart(2, "0")}`, username: "u", secret: "s" });
    return true;
  });
  await waitFor("the added credentials", async () => (await app.invoke("vault_status", {})).count === 27, 120_000);
  // The page learns of them through a lock and an unlock.
  await clickButton(app, "Vault", ".topbar");
  await waitTitle("Vault");
  await clickButton(app, "Lock vault", ".modal-vault");
  await waitTitle("Unlock vault");
  await setField(app, ".modal-vault input[type=password]", MASTER);
  await clickButton(app, "Unlock", ".modal-vault");
  await waitTitle("Vault");
  await waitStatus("vault · 27");
  const drawn = await waitFor("the rows", async () => (await dialog())?.rows.length);
  assert.ok(drawn < 27, `only the rows in view are drawn (${drawn} of 27)`);

  // The list keeps the back end's order (by id): the first and the last row are found by place.
  const nameAt = (i) => app.eval((at) => document.querySelector(`.vault-row[data-index="${at}"] .vault-name`)?.textContent ?? null, i);
  // The row to edit: the first drawn one whose name the keyboard can type (WebDriver's keys
  // cannot type the emoji of "smile 😀", which the random ids sometimes put first).
  const [at, first] = await app.eval(() =>
    [...document.querySelectorAll(".vault-row")]
      .map((r) => [Number(r.dataset.index), r.querySelector(".vault-name")?.textContent ?? ""])
      .sort((a, b) => a[0] - b[0])
      .find(([, name]) => /^[ -~]+$/.test(name)),
  );
  await click(app, `.vault-row[data-index="${at}"] button[title="Edit credential (e.g. after a password change)"]`);
  await setField(app, '.vault-row-edit input[aria-label="name"]', `${first} renamed`);
  const x = xinput(app);
  const wheel = async (button) => {
    await x.moveTo(await app.eval(() => {
      const r = document.querySelector(".modal-vault .vault-list").getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
    }));
    x.run("click", "--repeat", 60, "--delay", 15, button);
  };
  await wheel(5);
  const last = await waitFor("the end of the list", () => nameAt(26));
  assert.equal(
    await app.eval(() => document.querySelector('.vault-row-edit input[aria-label="name"]')?.value ?? null),
    `${first} renamed`,
    "the row in edit mode is still there with its text",
  );
  // Two clicks on a row met by scrolling delete it.
  const inView = await app.eval(() => {
    const list = document.querySelector(".modal-vault .vault-list").getBoundingClientRect();
    const b = document.querySelector('.vault-row[data-index="26"] button.danger').getBoundingClientRect();
    return b.top >= list.top && b.bottom <= list.bottom;
  });
  assert.ok(inView, "the wheel scrolled the list to its end");
  await x.click('.vault-row[data-index="26"] button.danger');
  await waitFor("the armed button", () => app.eval(() => document.querySelector('.vault-row[data-index="26"] button.danger')?.classList.contains("confirming")));
  await sleep(SECOND_PRESS_AFTER_MS);
  await x.click('.vault-row[data-index="26"] button.danger');
  await waitFor("the removal", async () => !(await app.invoke("vault_list", {})).some((c) => c.name === last));

  await wheel(4);
  await clickButton(app, "Save", ".vault-row-edit");
  await waitFor("the rename", async () => (await app.invoke("vault_list", {})).some((c) => c.name === `${first} renamed`));
  await clickButton(app, "Done", ".modal-vault");
  await waitFor("the dialog to close", async () => (await dialog()) === null);
});

// A reset waits for the saves in progress without holding the window: other calls are answered
// meanwhile, and no save brings the vault back after the reset has answered.
test("a reset while saves run leaves the window answering and deletes the vault for good", async () => {
  const seen = await app.eval(async () => {
    const seen = [];
    const calls = [];
    for (let i = 0; i < 4; i++)
      calls.push(window.ostrel.invoke("vault_add", { name: `n${i}`, username: "u", secret: "s" }).catch(() => {}));
    // One answered call later the first save is under way (its key derivation takes a while).
    await window.ostrel.invoke("vault_status", {});
    calls.push(window.ostrel.invoke("vault_reset", {}).then(() => seen.push("reset")));
    calls.push(window.ostrel.invoke("vault_status", {}).then((s) => seen.push(`status unlocked=${s.unlocked} count=${s.count}`)));
    await Promise.all(calls);
    return seen;
  });
  // Whether the file is already gone when the status is read depends on how far the saves got.
  assert.deepEqual(seen, ["status unlocked=false count=0", "reset"]);
  assert.deepEqual(await app.invoke("vault_status", {}), { exists: false, unlocked: false, count: 0 });
  assert.deepEqual(readdirSync(app.dataDir).filter((n) => n.startsWith("vault")), []);
});

// The window closed right after an edit: the program ends only once the edit is in the file (a
// save costs a key derivation, far longer than the close takes).
test("a credential added just before the window closes is in the vault after a restart", async () => {
  await app.invoke("vault_create", { master: MASTER });
  await app.eval(() => {
    void window.ostrel.invoke("vault_add", { name: "added at the close", username: "u", secret: "s" });
    return true;
  });
  await app.restart();
  assert.equal(app.exitedOnItsOwn, true, "the program ended on its own");
  await waitTitle("Unlock vault");
  await setField(app, ".modal-vault input[type=password]", MASTER);
  await clickButton(app, "Unlock", ".modal-vault");
  await waitFor("the dialog to close", async () => (await dialog()) === null);
  assert.deepEqual((await app.invoke("vault_list", {})).map((c) => c.name), ["added at the close"]);
  await waitStatus("vault · 1");
});
