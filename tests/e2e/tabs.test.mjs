// Panel tabs under real X input: a press on a tab hands the keyboard to that tab's terminal, and
// the tab's rename field keeps what was typed when the user clicks elsewhere.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { fileSetup } from "./lib/fileSetup.mjs";
import { clickButton } from "./lib/page.mjs";
import { newSessionAfter, requireCommand, sessionIds, waitForPrompt, waitForText } from "./lib/sessions.mjs";
import { waitFor } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, xinput } from "./lib/xinput.mjs";

const setup = fileSetup();
let app;
let skip = null;
const ids = [];

before(async () => {
  app = await setup.app();
  await requireCommand(app, "local_connect");
  if (!hasXdotool()) skip = NO_XDOTOOL;
  if (skip) return;
  // Three local shells, each split to the right: three groups side by side.
  for (let i = 0; i < 3; i++) {
    const known = await sessionIds(app);
    await clickButton(app, "Local");
    ids.push(await newSessionAfter(app, known));
    await waitForPrompt(app, ids[i]);
  }
});

const tab = (id) => `.dv-tab:has([data-panel-id="${id}"])`;
const title = (id) => app.eval((sid) => document.querySelector(`[data-panel-id="${sid}"] .dv-default-tab-content`)?.textContent ?? null, id);

test("after a press on a terminal's tab, typed keys reach that terminal", async (t) => {
  if (skip) return t.skip(skip);
  assert.equal(await app.eval(() => document.querySelectorAll(".dv-groupview").length), 3, "three groups");
  const x = xinput(app);
  // Each group's tab in turn, from the last one opened (which has the focus): every press
  // activates another group; the last press is on the tab that is already active.
  for (const [n, id] of [ids[0], ids[1], ids[2], ids[0], ids[0]].entries()) {
    await x.click(tab(id));
    // As a user sees the cursor before typing: the engine may hand keys on before it has
    // finished with the click.
    await waitFor(`the keyboard in terminal ${n}`, () =>
      app.eval((sid) => !!document.activeElement?.closest(`[data-session-id="${sid}"]`), id),
    );
    x.type(`echo tab${n}-$((6*7))`);
    x.key("Return");
    await waitForText(app, id, new RegExp(`^tab${n}-42\\r?$`, "m"), `the answer to the line typed after pressing tab ${n}`);
  }
});

// Right-click on the tab, then its menu's first entry, "Rename tab".
async function openRenameField(x, id) {
  await x.click(tab(id), { button: 3 });
  await waitFor("the tab menu", () => app.eval(() => !!document.querySelector(".term-ctx-menu")));
  await x.click('.term-ctx-menu button[role="menuitem"]');
  await waitFor("the rename field", () => app.eval(() => document.activeElement?.getAttribute("aria-label") === "Tab name"));
}

test("a tab's new name is kept when the user clicks elsewhere", async (t) => {
  if (skip) return t.skip(skip);
  const x = xinput(app);
  const [id] = ids;
  const old = await title(id);
  await openRenameField(x, id);
  x.key("ctrl+a");
  x.type("build box");
  await x.click(".brand-name");
  await waitFor("the menu to close", () => app.eval(() => !document.querySelector(".term-ctx-menu")));
  assert.equal(await title(id), "build box", `the title stays "${old}"`);

  // Escape still leaves the name as it was.
  await openRenameField(x, id);
  x.type(" two");
  x.key("Escape");
  await waitFor("the menu to close", () => app.eval(() => !document.querySelector(".term-ctx-menu")));
  assert.equal(await title(id), "build box");
});

test("in a group of 30 tabs the newly opened tab is in view in the strip", async (t) => {
  if (skip) return t.skip(skip);
  const x = xinput(app);
  await x.click(tab(ids[2]));
  // "same group": every new shell is one more tab of the active group.
  await app.eval(() => {
    const select = document.querySelector(".qc-split");
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, "within");
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
  const inView = (id) =>
    app.eval((sid) => {
      const tabEl = document.querySelector(`[data-panel-id="${sid}"]`)?.closest(".dv-tab");
      const strip = tabEl?.closest(".dv-tabs-container");
      if (!tabEl || !strip) return null;
      const t = tabEl.getBoundingClientRect();
      const s = strip.getBoundingClientRect();
      return { inside: t.left >= s.left - 1 && t.right <= s.right + 1, overflow: strip.scrollWidth > strip.clientWidth };
    }, id);
  let last = null;
  for (let i = 0; i < 27; i++) {
    const known = await sessionIds(app);
    await clickButton(app, "Local");
    last = await newSessionAfter(app, known);
    await waitFor(`tab ${i + 4} in view`, async () => (await inView(last))?.inside);
  }
  assert.equal((await inView(last)).overflow, true, "the strip holds more tabs than it shows");
  assert.equal((await inView(ids[2])).inside, false, "the group's first tab has left the view");
});
