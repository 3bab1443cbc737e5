// Snippets and session logs in the real window: a logged local shell gets a snippet typed in
// from the Commands tab, and the session logs dialog shows what the shell printed.
import assert from "node:assert/strict";
import { appendFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { click, clickButton, ENTER, find } from "./lib/page.mjs";
import { startPageBlocks, stopPageBlocks } from "./lib/pageBlocks.mjs";
import { requireCommand, terminalText, waitForText } from "./lib/sessions.mjs";
import { hasXdotool, NO_XDOTOOL, xinput } from "./lib/xinput.mjs";
import { waitFor } from "./lib/wait.mjs";

const setup = fileSetup();
let app;
before(async () => {
  setup.umask(0o022);  // the logs stay private under the mask most users have
  app = await setup.app();
});

test("a snippet typed into a logged local shell, then read back in the session logs dialog", async () => {
  await requireCommand(app, "local_connect");

  await waitFor("the page", () => app.eval(() => !!document.querySelector(".log-toggle")));
  await click(app, ".log-toggle");
  await waitFor("logging on", () => app.eval(() => document.querySelector(".log-toggle").classList.contains("on")));
  await click(app, ".local-controls button");
  const id = await waitFor("the local shell", () =>
    app.eval(() => document.querySelector(".terminal-wrap")?.getAttribute("data-session-id") ?? null),
  );
  await waitFor("the prompt", async () => /[$#] ?$/m.test(await terminalText(app, id)));
  await waitFor("the status bar's active session", () =>
    app.eval(
      () =>
        document.querySelector(".sb-active .sb-addr")?.textContent === "local terminal" &&
        !!document.querySelector(".sb-logging"),
    ),
  );

  await click(app, 'button[title^="Saved command snippets"]');
  await waitFor("the Commands tab", () => app.eval(() => !!document.querySelector(".commands-tab")));
  await app.wd.sendKeys(await find(app, 'input[placeholder="name (e.g. tail app logs)"]'), "answer");
  await app.wd.sendKeys(await find(app, 'textarea[placeholder="the command text"]'), "echo snip-$((6*7))");
  await clickButton(app, "Add", ".commands-tab");
  await waitFor("the snippet row", () => app.eval(() => document.querySelectorAll(".commands-tab .vault-row").length === 1));
  assert.deepEqual(
    await app.eval(() => JSON.parse(localStorage.getItem("ostrel.snippets.v1")).map((s) => [s.name, s.command])),
    [["answer", "echo snip-$((6*7))"]],
  );

  await clickButton(app, "Insert", ".commands-tab");
  await waitFor("the inserted text", async () => (await terminalText(app, id)).includes("echo snip-$((6*7))"));
  const status = await waitFor("the insert's status line", () =>
    app.eval(() => document.querySelector(".snippet-status")?.textContent ?? null),
  );
  assert.equal(status, "inserted into local terminal");
  // No line end was sent: the command waits on the line, where the terminal (which now has the
  // keyboard) adds a second command to it. Had the snippet run on its own, the added text would
  // be a line of its own, which the shell refuses, and no marker would come.
  await app.wd.sendKeys(await find(app, `[data-session-id="${id}"] textarea`), " ; echo mark-$((5*5))" + ENTER);
  const answered = await waitForText(app, id, /^mark-25\r?$/m, "the marker after the snippet's line");
  assert.deepEqual(answered.match(/^(snip-42|mark-25)\r?$/gm), ["snip-42", "mark-25"], "the snippet ran once, with the marker's line");

  await click(app, ".logs-button");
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
  assert.equal((statSync(dir).mode & 0o777).toString(8), "700");
  assert.equal((statSync(listed[1]).mode & 0o777).toString(8), "600");

  await clickButton(app, "View", ".modal-logs");
  await waitFor("the log contents", () =>
    app.eval(() => /^snip-42\r?$/m.test(document.querySelector(".modal-logs .log-view")?.textContent ?? "")),
  );
  await saveScreenshot(app, "session-log-dialog.png");
  await click(app, '.modal-logs button[title="Close"]');
  await waitFor("the list view", () => app.eval(() => document.querySelector(".modal-logs .modal-title").textContent === "Session logs"));
  await clickButton(app, "Done", ".modal-logs");
  await waitFor("the dialog to close", () => app.eval(() => !document.querySelector(".modal-logs")));
});

// A log as large as a long build's: the view opens on the most recent 4 MiB at once, says so on
// its first line, and the End key brings its last line into view. The page never stops answering
// for long meanwhile (a 10 ms timer's longest gap).
test("the log view of a 40 MB log shows its end and says how much is shown", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  await click(app, ".logs-button");
  const path = await waitFor("the logged session", () =>
    app.eval(() => document.querySelector(".modal-logs .vault-row .vault-user")?.textContent ?? null),
  );
  const line = `${"x".repeat(90)}\r\n`;
  const piece = line.repeat(10_000);
  for (let written = 0; written < 40e6; written += piece.length) appendFileSync(path, piece);
  appendFileSync(path, "the last line of the big log\r\n");

  await startPageBlocks(app);
  await clickButton(app, "View", ".modal-logs");
  const first = await waitFor(
    "the note on the first row",
    () => app.eval(() => document.querySelector(".modal-logs .log-view .log-row")?.textContent ?? null),
    30_000,
  );
  assert.match(first, /^=== last 4\.0 MiB of 38\.\d MiB shown \(the most recent output\); Open folder for the whole log ===\r\n$/);
  const drawn = await app.eval(() => document.querySelectorAll(".modal-logs .log-row").length);
  assert.ok(drawn < 500, `only the rows in view are drawn: ${drawn}`);

  const x = xinput(app);
  await x.click(".modal-logs .log-view");
  x.key("End");
  await waitFor("the last line in view", () =>
    app.eval(() => {
      const view = document.querySelector(".modal-logs .log-view").getBoundingClientRect();
      return [...document.querySelectorAll(".modal-logs .log-row")].some((r) => {
        const b = r.getBoundingClientRect();
        return r.textContent === "the last line of the big log\r\n" && b.top >= view.top && b.bottom <= view.bottom + 1;
      });
    }),
  );
  const worst = await stopPageBlocks(app);
  // A fault bound far above the target: sent and drawn whole, this log held the page for minutes.
  assert.ok(worst < 2_000, `the page was blocked ${worst} ms`);
  await saveScreenshot(app, "session-log-large.png");
  await click(app, '.modal-logs button[title="Close"]');
  await clickButton(app, "Done", ".modal-logs");
});

// Rows taller than they were guessed before they were drawn: End (and Ctrl+End), after a click on
// the log, shows its last line, for lines of 500 characters and for one line of megabytes.
test("End in the log view reaches the last line of long lines", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const x = xinput(app);
  const cases = [
    ["lines of 500 characters", `${"y".repeat(498)}\r\n`.repeat(9_000) + "the end of the long lines"],
    ["one line of 6 MB", "z".repeat(6e6) + "the end of the one line"],
  ];
  for (const [what, text] of cases) {
    await click(app, ".logs-button");
    const path = await waitFor("the logged session", () =>
      app.eval(() => document.querySelector(".modal-logs .vault-row .vault-user")?.textContent ?? null),
    );
    appendFileSync(path, text);
    const last = text.slice(-20);
    await clickButton(app, "View", ".modal-logs");
    await waitFor(`the ${what} shown`, () => app.eval(() => document.querySelectorAll(".modal-logs .log-row").length > 0), 30_000);
    // The last row (its text ends the log) drawn with its end inside the view, the view at its end.
    const atEnd = () =>
      app.eval((tail) => {
        const view = document.querySelector(".modal-logs .log-view");
        const v = view.getBoundingClientRect();
        const lastRow = [...view.querySelectorAll(".log-row")].find((r) => r.textContent.endsWith(tail));
        const b = lastRow?.getBoundingClientRect();
        return !!b && b.bottom <= v.bottom + 1 && b.bottom > v.top && view.scrollTop + view.clientHeight >= view.scrollHeight - 1;
      }, last);
    await x.click(".modal-logs .log-view");
    x.key("End");
    await waitFor(`the last of the ${what} after End`, atEnd);
    x.key("Home");
    await waitFor("the top again", () => app.eval(() => document.querySelector(".modal-logs .log-view").scrollTop === 0));
    x.key("ctrl+End");
    await waitFor(`the last of the ${what} after Ctrl+End`, atEnd);
    await click(app, '.modal-logs button[title="Close"]');
    await clickButton(app, "Done", ".modal-logs");
    await waitFor("the dialog to close", () => app.eval(() => !document.querySelector(".modal-logs")));
  }
});
