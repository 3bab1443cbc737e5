// At the smallest window the program supports, 640 x 480, with terminals and a Files panel: every
// control shown lies whole inside the window, tab titles are shortened to fit, the Files panes
// keep their heads' buttons, and no group of the workspace slides under the sidebar.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { clickButton } from "./lib/page.mjs";
import { newSessionAfter, openFilesPanel, requireCommand, sessionIds } from "./lib/sessions.mjs";
import { waitFor } from "./lib/wait.mjs";

const setup = fileSetup();
let app;
let sshd;

before(async () => {
  sshd = setup.sshd();
  app = await setup.app();
  await requireCommand(app, "local_connect");
});

// What lies (partly) outside the window or under the sidebar, after the layout has settled.
const misplaced = () =>
  app.eval(() => {
    const out = [];
    const sidebar = document.querySelector(".sidebar")?.getBoundingClientRect();
    const name = (el) => `${el.tagName.toLowerCase()}.${String(el.className).split(" ").join(".")}${el.title ? `[${el.title}]` : ""}${el.textContent ? ` "${el.textContent.trim().slice(0, 30)}"` : ""}`;
    const shown = (el) => {
      const s = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      return s.visibility === "visible" && s.display !== "none" && r.width > 0 && r.height > 0;
    };
    for (const el of document.querySelectorAll("button, input, select, .dv-tab, .file-list")) {
      if (!shown(el) || el.closest(".term-ctx-menu, .modal-overlay, .watermark")) continue;
      const r = el.getBoundingClientRect();
      if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
        out.push(`${name(el)} at ${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)}`);
      }
      // A control too small to press: squeezed away by its neighbours.
      if (el.matches("button") && (r.width < 12 || r.height < 12)) out.push(`${name(el)} squeezed to ${Math.round(r.width)}x${Math.round(r.height)}`);
    }
    // A tab runs past its group's edge when its title is not shortened.
    for (const tab of document.querySelectorAll(".dv-tab")) {
      const g = tab.closest(".dv-groupview")?.getBoundingClientRect();
      const r = tab.getBoundingClientRect();
      if (g && r.right > g.right + 0.5) out.push(`${name(tab)} past its group's edge (${Math.round(r.right)} > ${Math.round(g.right)})`);
    }
    if (sidebar) {
      for (const g of document.querySelectorAll(".dv-groupview")) {
        const r = g.getBoundingClientRect();
        if (r.width > 0 && r.left < sidebar.right - 0.5) out.push(`a group at x ${Math.round(r.left)} under the sidebar (to ${Math.round(sidebar.right)})`);
      }
    }
    return out;
  });

// Waits until nothing is misplaced (the workspace follows the window a moment later); a time-out
// lists what still is.
async function nothingCut(what) {
  let last = [];
  try {
    await waitFor(what, async () => (last = await misplaced()).length === 0);
  } catch (e) {
    e.message += `\n${last.join("\n")}`;
    throw e;
  }
}

const addLocalShell = async () => {
  const known = await sessionIds(app);
  await clickButton(app, "Local");
  await newSessionAfter(app, known);
};

test("at 640 x 480 a terminal and its Files panel, then more groups, keep every control in the window", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  await app.wd.setWindowRect({ width: 640, height: 480 });
  await waitFor("the small window", () => app.eval(() => innerWidth === 640 && innerHeight <= 480));
  await openFilesPanel(app, sshd);
  await nothingCut("one terminal and its Files panel in the window");
  // The Files tab's title is shortened to fit its group.
  const title = await app.eval(() => {
    const el = document.querySelector('.dv-tab:has([data-panel-id^="files-"]) .dv-default-tab-content');
    return { shown: el.clientWidth, whole: el.scrollWidth };
  });
  assert.ok(title.shown < title.whole, `the Files tab's title is cut to fit: ${JSON.stringify(title)}`);
  await saveScreenshot(app, "small-window-files.png");

  await addLocalShell();
  await nothingCut("two terminals and a Files panel in the window");
  await addLocalShell();
  assert.equal(await app.eval(() => document.querySelectorAll(".dv-groupview").length), 4, "four groups");
  await nothingCut("four groups in the window, none under the sidebar");
  await saveScreenshot(app, "small-window-four-groups.png");
  await app.wd.setWindowRect({ width: 1280, height: 800 });
});
