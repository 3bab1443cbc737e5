// The page shows only the program's own menus: a right-click anywhere, the menu key or a reload
// key never reloads the page (which would end every session and break every transfer). Driven by
// real X input; a marker set on `window` survives only while the page is the same page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { before, test } from "node:test";
import { fileSetup } from "./lib/fileSetup.mjs";
import { sha256Of } from "./lib/files.mjs";
import { newSessionAfter, quickConnectSsh, sessionIds, trustNewHostKey } from "./lib/sessions.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, xinput } from "./lib/xinput.mjs";

const setup = fileSetup();
let app;
let sshd;
let work;

before(async () => {
  sshd = setup.sshd();
  work = setup.tempDir("ostrel-menu-e2e-");
  app = await setup.app();
});

const setMarker = () => app.eval(() => (window.__pageMarker = `page-${Math.random()}`));
const marker = () => app.eval(() => window.__pageMarker ?? null);

// A point inside the element's box, `fx`/`fy` of its width and height from its top left.
const pointIn = (css, fx, fy) =>
  app.eval(
    (sel, a, b) => {
      const r = document.querySelector(sel)?.getBoundingClientRect();
      return r ? { x: Math.round(r.x + r.width * a), y: Math.round(r.y + r.height * b) } : null;
    },
    css,
    fx,
    fy,
  );

async function rightClick(x, css, fx = 0.8, fy = 0.8) {
  const point = await pointIn(css, fx, fy);
  assert.ok(point, `${css} is on screen`);
  await x.moveTo(point);
  x.run("click", 3);
  // The engine's menu, when it opens, takes the keys only once it is mapped.
  await sleep(400);
}

// A page that was replaced answers no marker; a reload started by a key needs a moment to begin.
async function assertSamePage(expected, what) {
  await sleep(800);
  await app.waitForPage();
  assert.equal(await marker(), expected, `${what}: the page was reloaded`);
}

test("no right-click and no key reloads the page", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const x = xinput(app);
  const expected = await setMarker();

  // The empty workspace: the engine's menu would open with "Reload" as its first entry.
  await rightClick(x, ".workspace");
  x.key("Down");
  x.key("Return");
  await assertSamePage(expected, "right-click on the workspace, Down, Return");

  // Keys a browser reloads or navigates with, and the keys that open a menu, on the page.
  const rows = [
    ["F5"],
    ["ctrl+r"],
    ["ctrl+shift+r"],
    ["ctrl+F5"],
    ["shift+F5"],
    ["alt+Left"],
    ["BackSpace"],
    ["shift+F10", "Down", "Return"],
    ["Menu", "Down", "Return"],
  ];
  for (const keys of rows) {
    await rightClick(x, ".workspace"); // the page has the pointer and the keyboard
    x.key("Escape");
    for (const key of keys) {
      x.key(key);
      await sleep(150);
    }
    await assertSamePage(expected, keys.join(" "));
  }
});

test("in a text field the engine's menu keeps its editing entries", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const x = xinput(app);
  const expected = await setMarker();
  await app.invoke("clipboard:write_text", { text: "pasted-by-menu" });
  const field = 'input[placeholder="Filter connections"]';
  // No selection: Cut and Copy are greyed, so the first entry Down reaches is Paste.
  await rightClick(x, field, 0.5, 0.5);
  x.key("Down");
  x.key("Return");
  await waitFor("the pasted text", () => app.eval((s) => document.querySelector(s).value === "pasted-by-menu", field));
  await assertSamePage(expected, "right-click in a text field");
});

test("a right-click during a download leaves the page and the download running", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  if (sshd.skip) return t.skip(sshd.skip);
  const x = xinput(app);
  const source = join(sshd.home, "big.bin");
  execFileSync("sh", ["-c", `head -c 400000000 /dev/urandom > '${source}'`]);
  const want = await sha256Of(source);
  const downDir = join(work, "down");
  execFileSync("mkdir", ["-p", downDir]);

  const known = await sessionIds(app);
  await quickConnectSsh(app, sshd);
  await trustNewHostKey(app);
  const id = await newSessionAfter(app, known);
  const expected = await setMarker();
  await app.invoke("transfer_start_download", { id, remotePath: source, localDir: downDir, isDir: false });
  const running = () =>
    app.invoke("transfer_list", {}).then((l) => l.find((r) => r.status === "running"));
  await waitFor("the download under way", running);

  // The terminal fills the workspace now: the status bar is the empty part of the window.
  await rightClick(x, ".statusbar", 0.5, 0.5);
  x.key("Down");
  x.key("Return");
  assert.ok(await running(), "the download was still running when the menu keys were pressed");
  await assertSamePage(expected, "right-click during the download");

  const done = await waitFor(
    "the download's end",
    async () => {
      const r = (await app.invoke("transfer_list", {}))[0];
      return r && r.status !== "running" && r.status !== "queued" ? r : null;
    },
    180_000,
  );
  assert.equal(done.status, "done", `the download ended ${done.status}: ${done.error}`);
  assert.equal(await sha256Of(join(downDir, "big.bin")), want);
  assert.equal(await marker(), expected);
});
