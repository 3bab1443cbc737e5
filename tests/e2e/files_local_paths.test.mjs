// The Files panel's local side on this system: "\" is an ordinary character of a file name, so
// a folder named with one is entered, left and uploaded from like any other.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startApp } from "./lib/harness.mjs";
import { ENTER, find, setField } from "./lib/page.mjs";
import { quickConnectSsh, trustNewHostKey } from "./lib/sessions.mjs";
import { waitFor as waitUntil } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, xinput } from "./lib/xinput.mjs";
import { startSshd } from "../fixtures/sshd/sshd-fixture.mjs";

const waitFor = (what, fn) => waitUntil(what, fn, 20_000);

let app;
let sshd;
let work;

before(async () => {
  sshd = startSshd();
  work = mkdtempSync(join(tmpdir(), "ostrel-local-paths-e2e-"));
  if (!sshd.skip) app = await startApp();
});
after(async () => {
  await app?.stop();
  if (sshd && !sshd.skip) sshd.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const localPane = () =>
  app.eval(() => {
    const pane = document.querySelector(".files-panel .file-pane-local");
    return pane && {
      path: pane.querySelector(".file-pane-path input").value,
      names: [...pane.querySelectorAll(".file-row:not(.file-row-updir)")].map((r) => r.dataset.name),
      status: document.querySelector(".files-status")?.textContent ?? "",
    };
  });
// The local pane once its folder is no longer `from` or a status shows; else as it stands.
const leaving = async (from) => {
  try {
    return await waitFor(`the local pane to leave ${from}`, async () => {
      const p = await localPane();
      return p.path !== from || p.status ? p : null;
    });
  } catch {
    return localPane();
  }
};
const localRow = (name) => `.file-pane-local .file-row[data-name="${name.replaceAll("\\", "\\\\")}"]`;

test("a local folder whose name holds a backslash is entered, left and uploaded from", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const top = join(work, "top");
  const odd = join(top, "back\\slash");
  mkdirSync(join(odd, "sub\\dir"), { recursive: true });
  writeFileSync(join(odd, "in\\side.txt"), "odd name\n");

  await quickConnectSsh(app, sshd);
  await trustNewHostKey(app);
  await waitFor("the Files button", () =>
    app.eval(() => {
      const b = [...document.querySelectorAll(".topbar button")].find((x) => x.textContent.trim() === "Files");
      if (!b || b.disabled) return false;
      b.click();
      return true;
    }),
  );
  await waitFor("the local home", async () => (await localPane())?.path);
  await setField(app, ".file-pane-local .file-pane-path input", top);
  await app.wd.sendKeys(await find(app, ".file-pane-local .file-pane-path input"), ENTER);
  await waitFor("the top folder", async () => (await localPane()).names.includes("back\\slash"));

  const x = xinput(app);
  await x.doubleClick(localRow("back\\slash"), { at: "left" });
  let pane = await leaving(top);
  assert.deepEqual(pane, { path: odd, names: ["sub\\dir", "in\\side.txt"], status: "" });

  await x.doubleClick(localRow("sub\\dir"), { at: "left" });
  pane = await leaving(odd);
  assert.deepEqual(pane, { path: join(odd, "sub\\dir"), names: [], status: "" });

  await x.click('.file-pane-local button[title="Up one level"]');
  pane = await leaving(pane.path);
  assert.deepEqual(pane, { path: odd, names: ["sub\\dir", "in\\side.txt"], status: "" }, "Up one level");

  // Upload from it: the remote home gets the file.
  assert.ok(await app.eval((css) => {
    const b = document.querySelector(`${css} .file-transfer`);
    b?.click();
    return !!b;
  }, localRow("in\\side.txt")));
  await waitFor("the uploaded file", () => {
    try {
      return readFileSync(join(sshd.home, "in\\side.txt"), "utf8") === "odd name\n";
    } catch {
      return false;
    }
  });
  assert.equal((await localPane()).status.startsWith("uploading in\\side.txt"), true);

  await x.click('.file-pane-local button[title="Up one level"]');
  await waitFor("the top folder again", async () => (await localPane()).path === top);
});
