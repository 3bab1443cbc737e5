// A middle click pastes the primary selection, as in every terminal on Linux, in the real window
// by real clicks: the text another program holds as the selection, not the clipboard's, through
// the same filter as every paste (bash's bracketed paste: an end-of-paste marker in the selection
// runs nothing); text selected in a terminal becomes the selection; a text field keeps the
// engine's own middle-click paste.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { fileSetup } from "./lib/fileSetup.mjs";
import { openLocalShell } from "./lib/floods.mjs";
import { hasXclip, NO_XCLIP, ownPrimary, primaryText } from "./lib/otherPrograms.mjs";
import { requireCommand, terminalText, typeLine, waitForText } from "./lib/sessions.mjs";
import { waitFor } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, xinput } from "./lib/xinput.mjs";

const setup = fileSetup();
let app;
let skip = null;

before(async () => {
  if (!hasXdotool()) skip = NO_XDOTOOL;
  else if (!hasXclip()) skip = NO_XCLIP;
  app = await setup.app();
  await requireCommand(app, "local_connect");
});

const lastLine = async (id) => (await terminalText(app, id)).trimEnd().split("\n").at(-1);

let shell;

test("a middle click in a terminal pastes the selection another program holds, never the clipboard", async (t) => {
  if (skip) return t.skip(skip);
  const x = xinput(app);
  shell = await openLocalShell(app);
  // bash's line editor has bracketed paste on: an end-of-paste marker in the pasted text would end
  // the paste early and run the rest.
  await typeLine(app, shell, "exec bash --norc --noprofile");
  await typeLine(app, shell, "bind -v | grep -c 'enable-bracketed-paste on' | sed 's/^/bp-/'");
  await waitForText(app, shell, /^bp-1\r?$/m, "bracketed paste on in bash");
  await app.invoke("clipboard:write_text", { text: "echo CLIP$((6*7))\n" });

  // selection, what the prompt line shows, what must never show (had it run, or come from the
  // clipboard)
  const rows = [
    ["a word", "PRIMTEXT", /PRIMTEXT$/, /CLIP/],
    ["a command with an end-of-paste marker", "echo harmless\x1b[201~; echo INJ$((6*7))\n", /echo harmless; echo INJ\$\(\(6\*7\)\)$/, /CLIP|^INJ42|^harmless/m],
  ];
  for (const [name, selection, shown, never] of rows) {
    const owner = await ownPrimary(app, selection);
    try {
      await x.click(`[data-session-id="${shell}"] .xterm-screen`, { button: 2 });
      await waitFor(`${name}: the pasted selection`, async () => shown.test(await lastLine(shell)));
    } finally {
      owner.stop();
    }
    // Ctrl+C drops the pasted line; whatever the paste ran would have answered before this.
    x.key("ctrl+c");
    await typeLine(app, shell, "echo after-$((6*7))");
    const text = await waitForText(app, shell, /^after-42\r?$/m, `${name}: the echo after the paste`);
    assert.doesNotMatch(text, never, `${name}: only the selection was pasted, and nothing ran`);
    await typeLine(app, shell, "clear");
    await waitFor("the screen cleared", async () => !/after-42/.test(await terminalText(app, shell)));
  }
});

test("text selected in a terminal becomes the selection, which a middle click pastes", async (t) => {
  if (skip || !shell) return t.skip(skip ?? "no shell");
  const x = xinput(app);
  await typeLine(app, shell, "clear; printf 'PICKED%s\\n' 42");
  await waitFor("the word on the first row", async () => /^PICKED42/.test(await terminalText(app, shell)));
  // A double click on the word selects it.
  const point = await app.eval((sid) => {
    const screen = document.querySelector(`[data-session-id="${sid}"] .xterm-screen`).getBoundingClientRect();
    const rows = window.ostrelAutomation.terminalSize(sid).rows;
    return { x: Math.round(screen.x + 20), y: Math.round(screen.y + screen.height / rows / 2) };
  }, shell);
  await x.moveTo(point);
  x.run("click", "--repeat", 2, "--delay", 80, 1);
  await waitFor("the terminal's selection as the primary selection", () => primaryText(app) === "PICKED42");
  await x.click(`[data-session-id="${shell}"] .xterm-screen`, { button: 2 });
  await waitFor("the selected word pasted", async () => /PICKED42$/.test(await lastLine(shell)));
  x.key("ctrl+u");
});

test("a middle click in a text field pastes the selection there", async (t) => {
  if (skip) return t.skip(skip);
  const x = xinput(app);
  await app.invoke("clipboard:write_text", { text: "CLIPTEXT" });
  const owner = await ownPrimary(app, "fieldtext");
  try {
    await x.click(".qc-host");
    await x.click(".qc-host", { button: 2 });
    await waitFor("the field's text", () => app.eval(() => document.querySelector(".qc-host").value === "fieldtext"));
  } finally {
    owner.stop();
  }
});
