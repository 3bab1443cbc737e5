// Snippets and session logs in the real window: a logged local shell gets a snippet typed in
// from the Commands tab, and the session logs dialog shows what the shell printed.
import assert from "node:assert/strict";
import { writeFileSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startApp } from "./lib/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ENTER = "\uE007";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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
const click = async (css) => app.wd.click(await find(css));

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
  await click('button[data-e2e-target="1"]');
}

const terminalText = (id) => app.eval((sid) => window.ostrelAutomation?.terminalText(sid) ?? "", id);

test("a snippet typed into a logged local shell, then read back in the session logs dialog", async (t) => {
  const probe = await app.call("local_connect", {});
  if (!probe.ok && /not found/i.test(String(probe.error))) return t.skip("local shells are not in this build");

  await waitFor("the page", () => app.eval(() => !!document.querySelector(".log-toggle")));
  await click(".log-toggle");
  await waitFor("logging on", () => app.eval(() => document.querySelector(".log-toggle").classList.contains("on")));
  await click(".local-controls button");
  const id = await waitFor("the local shell", () =>
    app.eval(() => document.querySelector(".terminal-wrap")?.getAttribute("data-session-id") ?? null),
  );
  await waitFor("the prompt", async () => /[$#] ?$/m.test(await terminalText(id)));
  await waitFor("the status bar's active session", () =>
    app.eval(
      () =>
        document.querySelector(".sb-active .sb-addr")?.textContent === "local terminal" &&
        !!document.querySelector(".sb-logging"),
    ),
  );

  await click('button[title^="Saved command snippets"]');
  await waitFor("the Commands tab", () => app.eval(() => !!document.querySelector(".commands-tab")));
  await app.wd.sendKeys(await find('input[placeholder="name (e.g. tail app logs)"]'), "answer");
  await app.wd.sendKeys(await find('textarea[placeholder="the command text"]'), "echo snip-$((6*7))");
  await clickButton("Add", ".commands-tab");
  await waitFor("the snippet row", () => app.eval(() => document.querySelectorAll(".commands-tab .vault-row").length === 1));
  assert.deepEqual(
    await app.eval(() => JSON.parse(localStorage.getItem("ostrel.snippets.v1")).map((s) => [s.name, s.command])),
    [["answer", "echo snip-$((6*7))"]],
  );

  await clickButton("Insert", ".commands-tab");
  await waitFor("the inserted text", async () => (await terminalText(id)).includes("echo snip-$((6*7))"));
  assert.equal(await app.eval(() => document.querySelector(".snippet-status")?.textContent), "inserted into local terminal");
  // No line end was sent: the command waits for Enter, which the terminal now has the keyboard for.
  assert.doesNotMatch(await terminalText(id), /^snip-42$/m);
  await app.wd.sendKeys(await find(`[data-session-id="${id}"] textarea`), ENTER);
  await waitFor("the command's output", async () => /^snip-42$/m.test(await terminalText(id)));

  await click(".logs-button");
  await waitFor("the logs dialog", () => app.eval(() => !!document.querySelector(".modal-logs")));
  const listed = await waitFor("the logged session", () =>
    app.eval(() => {
      const row = document.querySelector(".modal-logs .vault-row");
      return row && [row.querySelector(".vault-name").textContent, row.querySelector(".vault-user").textContent];
    }),
  );
  assert.equal(listed[0], "local terminal");
  const dir = await app.eval(() => document.querySelector(".log-dir-path").textContent);
  assert.equal(dir, join(app.dataDir, "logs"));
  assert.ok(listed[1].startsWith(`${dir}/`) && listed[1].endsWith("-local@localhost.log"), listed[1]);
  await waitFor("the output in the log file", async () => /snip-42/.test(await app.invoke("read_log", { path: listed[1] })));

  await clickButton("View", ".modal-logs");
  await waitFor("the log contents", () =>
    app.eval(() => /^snip-42\r?$/m.test(document.querySelector(".modal-logs .log-view")?.textContent ?? "")),
  );
  writeFileSync(join(artifactsDir(), "session-log-dialog.png"), await app.wd.screenshot());
  await click('.modal-logs button[title="Close"]');
  await waitFor("the list view", () => app.eval(() => document.querySelector(".modal-logs .modal-title").textContent === "Session logs"));
  await clickButton("Done", ".modal-logs");
  await waitFor("the dialog to close", () => app.eval(() => !document.querySelector(".modal-logs")));
});
