// The frame in the real window with this platform's fonts: a narrow window keeps every top-bar
// control reachable, fields show their longest values whole, cut names carry their full text as a
// tool tip, and the local shells are named as they start here.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { click, clickButton, ENTER, find, setField } from "./lib/page.mjs";
import { waitFor } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, xinput } from "./lib/xinput.mjs";

const setup = fileSetup();
let app;
before(async () => {
  app = await setup.app();
});

// Where each top-bar control lies, and whether a press at its centre reaches it.
const topBarControls = () =>
  app.eval(() =>
    [...document.querySelectorAll(".topbar button, .topbar input, .topbar select")].map((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return {
        name: el.getAttribute("title") || el.getAttribute("aria-label") || el.textContent.trim() || el.className,
        left: r.left,
        right: r.right,
        top: r.top,
        bottom: r.bottom,
        reached: !!hit && (hit === el || el.contains(hit)),
      };
    }),
  );

test("at 640 x 480 the empty workspace scrolls to every part of it; nothing is cut", async () => {
  await app.wd.setWindowRect({ width: 640, height: 480 });
  await waitFor("the small window", () => app.eval(() => innerWidth === 640 && innerHeight <= 480));
  const parts = [".watermark-brand", ".watermark-tagline", ".motd", ".watermark-hint"];
  // Each part, scrolled to, lies whole inside the empty workspace's box.
  const reach = () =>
    app.eval((list) => {
      const box = document.querySelector(".watermark");
      // The docking workspace follows the window a moment later.
      if (!box || box.getBoundingClientRect().bottom > innerHeight) return null;
      return list.map((sel) => {
        const el = document.querySelector(sel);
        el.scrollIntoView({ block: "nearest", inline: "nearest" });
        const b = box.getBoundingClientRect();
        const r = el.getBoundingClientRect();
        const inBox = r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5 && r.left >= b.left - 0.5 && r.right <= b.right + 0.5;
        return { sel, whole: inBox && r.bottom <= innerHeight && r.right <= innerWidth, scrolled: box.scrollTop };
      });
    }, parts);
  const seen = await waitFor("the empty workspace", reach);
  for (const p of seen) assert.ok(p.whole, `${p.sel} cannot be scrolled into view whole`);
  assert.ok(seen.at(-1).scrolled > 0, "the empty workspace scrolled to its last part");
  // The scrolling is the empty workspace's own: the page around it stays in the window.
  const page = await app.eval(() => ({ w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight, iw: innerWidth, ih: innerHeight }));
  assert.ok(page.w <= page.iw && page.h <= page.ih, `the page itself scrolls: ${page.w}x${page.h} in ${page.iw}x${page.ih}`);
  await saveScreenshot(app, "empty-workspace-640x480.png");
  await app.wd.setWindowRect({ width: 1280, height: 800 });
});

test("at 800 px wide every top-bar control stays in the window and answers a real click", async (t) => {
  await app.wd.setWindowRect({ width: 800, height: 800 });
  await waitFor("the narrow window", () => app.eval(() => innerWidth === 800));
  // The docking workspace follows the window a moment later.
  let page;
  await waitFor("the page to fit the window", async () => {
    page = await app.eval(() => ({ scroll: document.documentElement.scrollWidth, width: innerWidth }));
    return page.scroll <= page.width;
  }, 5000).catch(() => {});
  assert.ok(page.scroll <= page.width, `the page scrolls sideways: ${page.scroll} px in ${page.width} px`);
  const controls = await topBarControls();
  assert.ok(controls.length >= 18, `only ${controls.length} controls found`);
  for (const c of controls) {
    assert.ok(c.left >= 0 && c.right <= page.width && c.top >= 0, `${c.name} lies outside: ${c.left}..${c.right}`);
    assert.ok(c.reached, `${c.name} is covered`);
  }
  await saveScreenshot(app, "narrow-window-800.png");

  // The last control of the bar, pressed by the X pointer where the user sees it.
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  await xinput(app).click(".topbar button[title='About Ostrel']");
  await waitFor("the About dialog", () => app.eval(() => !!document.querySelector(".modal")));
  await click(app, ".modal .modal-head button");
  await waitFor("the dialog to close", () => app.eval(() => !document.querySelector(".modal")));
});

// The width a text needs in the element's own font, against the room its box gives it.
const fits = (css, texts, index = 0) =>
  app.eval(
    (sel, list, i) => {
      const el = document.querySelectorAll(sel)[i];
      const s = getComputedStyle(el);
      const ctx = document.createElement("canvas").getContext("2d");
      ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      const room = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      return list.map((text) => ({ text, need: Math.ceil(ctx.measureText(text).width), room }));
    },
    css,
    texts,
    index,
  );

const assertFits = (measured, what) => {
  for (const m of measured) assert.ok(m.need <= m.room, `${what}: "${m.text}" needs ${m.need} px, has ${m.room} px`);
};

test("the quick-connect fields and the editor's command fields show their longest values whole", async () => {
  for (const width of [1280, 800]) {
    await app.wd.setWindowRect({ width, height: 800 });
    await waitFor(`a ${width} px window`, () => app.eval((w) => innerWidth === w, width));
    await setField(app, ".qc-port", "65535");
    assertFits(await fits(".qc-port", ["65535"]), `port at ${width} px`);
    const options = (css) => app.eval((c) => [...document.querySelectorAll(`${c} option`)].map((o) => o.text), css);
    assertFits(await fits(".qc-protocol", await options(".qc-protocol")), `protocol at ${width} px`);
    assertFits(await fits(".qc-split", await options(".qc-split")), `split at ${width} px`);
  }

  await click(app, 'button[title="New connection"]');
  await waitFor("the editor", () => app.eval(() => document.querySelectorAll(".modal textarea").length === 2));
  const areas = await app.eval(() =>
    [...document.querySelectorAll(".modal textarea")].map((a) => {
      const s = getComputedStyle(a);
      return {
        lines: a.placeholder.split("\n"),
        lineHeight: parseFloat(s.lineHeight),
        room: a.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom),
      };
    }),
  );
  for (const [i, area] of areas.entries()) {
    assertFits(await fits(".modal textarea", area.lines, i), `command field ${i + 1}`);
    assert.ok(area.lines.length * area.lineHeight <= area.room + 1, `command field ${i + 1} shows ${area.lines.length} lines`);
  }
  await saveScreenshot(app, "connection-editor-800.png");
  await clickButton(app, "Cancel", ".modal");
  await app.wd.setWindowRect({ width: 1280, height: 800 });
});

test("cut tree names and snippet commands carry their whole text as a tool tip", async () => {
  const stamp = "2026-12-14";
  for (const [id, source] of [
    ["imp-a", "Imported from PuTTY"],
    ["imp-b", "Imported from mRemoteNG"],
  ]) {
    await app.invoke("connections_upsert", { node: { id, kind: "folder", name: `${source} (${stamp}) — lab and staging hosts`, parentId: null } });
  }
  const longHost = "build-agent-07.eu-central-1.compute.internal.example.com";
  await app.invoke("connections_upsert", {
    node: { id: "c1", kind: "connection", name: `deploy@${longHost}`, host: longHost, port: 22, username: "deploy", parentId: "imp-a" },
  });
  await app.wd.refresh();
  await app.waitForPage();
  const names = await waitFor("the three rows", async () => {
    const rows = await app.eval(() =>
      [...document.querySelectorAll(".tree-name, .tree-addr")].map((e) => ({
        text: e.textContent,
        title: e.getAttribute("title"),
        cut: e.scrollWidth > e.clientWidth,
      })),
    );
    return rows.length === 4 ? rows : null;
  });
  assert.ok(names.every((n) => n.cut), "the fixture's names are cut in the sidebar");
  for (const n of names) assert.equal(n.title, n.text);

  // A snippet typed on the Commands tab.
  await clickButton(app, "Commands", ".sidebar");
  const command = `journalctl --unit=ostrel-agent.service --since "2 hours ago" --no-pager | grep -i -E "error|warn"`;
  await setField(app, ".snippet-form input", "agent errors");
  await setField(app, ".snippet-form textarea", command);
  await clickButton(app, "Add", ".snippet-form");
  const row = await waitFor("the snippet row", () =>
    app.eval(() => {
      const e = document.querySelector(".snippet-row .vault-user");
      return e && { text: e.textContent, title: e.getAttribute("title"), cut: e.scrollWidth > e.clientWidth };
    }),
  );
  assert.deepEqual(row, { text: command, title: command, cut: true });
  await clickButton(app, "Connections", ".sidebar");
});

test("the local shell controls name the shells this platform starts", async () => {
  const local = await app.eval(() => {
    const b = [...document.querySelectorAll(".topbar button")].find((x) => x.textContent.trim() === "Local");
    return b.getAttribute("title");
  });
  assert.doesNotMatch(local, /PowerShell|Command Prompt/);
  assert.match(local, /login shell/);
  await click(app, 'button[aria-label="Choose a different local shell"]');
  const entries = await waitFor("the shell menu", () =>
    app.eval(() => {
      const items = [...document.querySelectorAll(".term-ctx-menu button")].map((b) => b.textContent.trim());
      return items.length > 0 ? items : null;
    }),
  );
  assert.deepEqual(entries, ["Login shell (pwsh when installed)", "/bin/sh"]);

  // "/bin/sh" opens /bin/sh, under that name.
  await clickButton(app, "/bin/sh", ".term-ctx-menu");
  const id = await waitFor("the shell's panel", () => app.eval(() => document.querySelector(".terminal-wrap")?.getAttribute("data-session-id")));
  const tab = await waitFor("its tab", () => app.eval(() => document.querySelector(".dv-tab .dv-default-tab-content")?.textContent));
  assert.equal(tab, "/bin/sh");
  await app.wd.sendKeys(await find(app, `[data-session-id="${id}"] textarea`), `echo "shell=$0"${ENTER}`);
  await waitFor("the shell's own name", () =>
    app.eval((sid) => /shell=\/bin\/sh/.test(window.ostrelAutomation?.terminalText(sid) ?? ""), id),
  );
});
