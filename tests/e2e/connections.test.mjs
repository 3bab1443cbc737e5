// The saved-connections road in the real window: a folder and an SSH connection made in the
// editor, shown in the tree, opened from it against a real sshd, and stored in connections.json.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, describe, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { startPageBlocks, stopPageBlocks } from "./lib/pageBlocks.mjs";
import { click, clickButton, setField } from "./lib/page.mjs";
import {
  enterPassword,
  newSessionAfter,
  sessionIds,
  trustNewHostKey,
  typeLine,
  waitForPasswordPrompt,
  waitForText,
} from "./lib/sessions.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, pointOf, SECOND_PRESS_AFTER_MS, xinput } from "./lib/xinput.mjs";

const setup = fileSetup();
let app;
let sshd;

before(async () => {
  sshd = setup.sshd();
  app = await setup.app();
});

const rows = () =>
  app.eval(() =>
    [...document.querySelectorAll(".tree-row")].map((r) => ({
      id: r.getAttribute("data-node-id"),
      name: r.querySelector(".tree-name")?.textContent,
      addr: r.querySelector(".tree-addr")?.textContent ?? null,
      indent: r.style.paddingLeft,
      live: !!r.querySelector(".live-dot"),
    })),
  );

describe("saved connections", () => {
  let folderId;
  let connId;

  test("a folder and an SSH connection made in the editor appear in the tree", async () => {
    await click(app, '.sidebar-tools button[title="New folder"]');
    await waitFor("the folder editor", () => app.eval(() => document.querySelector(".modal-title")?.textContent === "New folder"));
    await setField(app, '.modal input[placeholder="Production"]', "Lab");
    await clickButton(app, "Create");
    const folder = await waitFor("the folder row", async () => (await rows()).find((r) => r.name === "Lab"));
    folderId = folder.id;

    // The folder's own "New connection in folder" preselects it.
    await app.eval((id) => document.querySelector(`.tree-row[data-node-id="${id}"] button[title="New connection in folder"]`).click(), folderId);
    await waitFor("the connection editor", () => app.eval(() => document.querySelector(".modal-title")?.textContent === "New connection"));
    await setField(app, '.modal input[placeholder="web-01"]', "lab-ssh");
    await setField(app, '.modal input[placeholder="10.0.4.17"]', "127.0.0.1");
    await setField(app, '.modal input[placeholder="22"]', String(sshd.port ?? 22));
    await setField(app, '.modal input[placeholder="root"]', sshd.user ?? "nobody");
    await saveScreenshot(app, "connection-editor.png");
    await clickButton(app, "Create");
    const conn = await waitFor("the connection row", async () => (await rows()).find((r) => r.name === "lab-ssh"));
    connId = conn.id;
    assert.equal(conn.addr, `${sshd.user ?? "nobody"}@127.0.0.1:${sshd.port ?? 22}`);
    assert.equal(conn.indent, "24px", "the connection sits inside the folder");
    assert.equal(await app.eval(() => document.querySelector(".modal")), null, "the editor closed");

    await sleep(200);
    await saveScreenshot(app, "connection-tree.png");
  });

  test("connections.json holds both nodes, without any secret", async () => {
    assert.ok(connId, "no connection was made");
    const stored = await waitFor("the stored tree", () => {
      try {
        const nodes = JSON.parse(readFileSync(join(app.dataDir, "connections.json"), "utf8")).nodes;
        return nodes?.length === 2 ? nodes : null;
      } catch {
        return null;
      }
    });
    assert.deepEqual(stored[0], { id: folderId, kind: "folder", name: "Lab", parentId: null });
    assert.deepEqual(stored[1], {
      id: connId,
      kind: "connection",
      name: "lab-ssh",
      host: "127.0.0.1",
      port: sshd.port ?? 22,
      username: sshd.user ?? "nobody",
      protocol: "ssh",
      parentId: folderId,
    });
  });

  // Quick hands: the two presses of an ordinary double-click (120 ms apart, real X input) on a
  // folder's Delete leave it armed, and the folder and its connection stay.
  test("a double-click on Delete folder deletes nothing", async (t) => {
    if (!hasXdotool()) return t.skip(NO_XDOTOOL);
    assert.ok(connId, "no connection was made");
    const row = `.tree-row[data-node-id="${folderId}"]`;
    const del = `${row} .row-actions button.danger`;
    const x = xinput(app);
    await x.moveTo(await pointOf(app, row, "left"));
    await waitFor("the row's actions", () => app.eval((css) => (document.querySelector(css)?.getBoundingClientRect().width ?? 0) > 0, del));
    await sleep(SECOND_PRESS_AFTER_MS); // no earlier click counts with these
    await x.moveTo(await pointOf(app, del));
    x.run("click", "--repeat", 2, "--delay", 120, 1);
    await waitFor("the armed Delete", () => app.eval((css) => document.querySelector(css)?.classList.contains("confirming"), del));
    // Armed until its time runs out, and never confirmed by the double-click's second press.
    await waitFor("the Delete to disarm", () => app.eval((css) => document.querySelector(css)?.classList.contains("confirming") === false, del), 5000);
    assert.deepEqual((await rows()).map((r) => r.id), [folderId, connId]);
    const stored = JSON.parse(readFileSync(join(app.dataDir, "connections.json"), "utf8")).nodes;
    assert.deepEqual(stored.map((n) => n.id), [folderId, connId]);
  });

  test("a double click opens it: password, host key, a live prompt, and the live dot", async (t) => {
    if (sshd.skip) return t.skip(sshd.skip);
    assert.ok(connId, "no connection was made");
    const before = await sessionIds(app);
    await app.eval((id) => {
      document
        .querySelector(`.tree-row[data-node-id="${id}"]`)
        .dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true }));
    }, connId);
    await waitForPasswordPrompt(app);
    const target = await app.eval(() => document.querySelector(".pw-target")?.textContent);
    assert.equal(target, `${sshd.user}@127.0.0.1:${sshd.port}`);
    await enterPassword(app, sshd.password);
    await trustNewHostKey(app);
    const id = await newSessionAfter(app, before);
    await typeLine(app, id, "echo tree-$((40+2))");
    await waitForText(app, id, /^tree-42$/m, "the shell's answer");
    await waitFor("the live dot", async () => (await rows()).find((r) => r.id === connId)?.live);
    const title = await app.eval((sid) => document.querySelector(`[data-panel-id="${sid}"] .dv-default-tab-content`)?.textContent ?? null, id);
    assert.equal(title, "lab-ssh");
    await app.eval((cid) => document.querySelector(`.tree-row[data-node-id="${cid}"]`).click(), connId);
    await sleep(200);
    await saveScreenshot(app, "connection-tree-live.png");
  });

  test("a folder's credential opens it after the vault gate, with no password asked", async (t) => {
    if (sshd.skip) return t.skip(sshd.skip);
    assert.ok(connId, "no connection was made");
    const master = "correct horse battery";
    await app.invoke("vault_create", { master });
    const cred = await app.invoke("vault_add", { name: "lab login", username: sshd.user, secret: sshd.password });
    await app.invoke("connections_upsert", { node: { id: folderId, kind: "folder", name: "Lab", credentialId: cred.id, parentId: null } });
    // A new start: the vault is locked and the tree comes from the file.
    await app.restart();
    await waitFor("the unlock dialog of the start check", () =>
      app.eval(() => document.querySelector(".modal-title")?.textContent === "Unlock vault"),
    );
    await clickButton(app, "Cancel");
    const inherited = await waitFor("the inherited credential mark", () =>
      app.eval((id) => document.querySelector(`.tree-row[data-node-id="${id}"] .tree-cred.inherited`)?.getAttribute("title"), connId),
    );
    assert.equal(inherited, "Uses a credential inherited from a parent folder");

    const before = await sessionIds(app);
    await app.eval((id) => {
      document.querySelector(`.tree-row[data-node-id="${id}"]`).dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    }, connId);
    await waitFor("the vault gate", () => app.eval(() => document.querySelector(".modal-title")?.textContent === "Unlock vault"));
    await enterPassword(app, master);
    const id = await newSessionAfter(app, before);
    await typeLine(app, id, "echo cred-$((40+2))");
    await waitForText(app, id, /^cred-42$/m, "the shell's answer");
    assert.equal(await app.eval(() => !!document.querySelector(".modal")), false, "no password prompt, no dialog left open");
  });

  // The page's own drag and drop needs real pointer input: WebDriver's synthetic pointer does
  // not start a drag in this engine, so the X server gets the moves through xdotool.
  test("dragging a connection out of its folder moves it to the top level", async (t) => {
    if (!hasXdotool()) return t.skip(NO_XDOTOOL);
    assert.ok(connId, "no connection was made");
    const from = await pointOf(app, `.tree-row[data-node-id="${connId}"]`, "left");
    const tree = await app.eval(() => {
      const r = document.querySelector(".tree").getBoundingClientRect();
      return { x: Math.round(r.x + 60), y: Math.round(r.bottom - 40) };
    });
    const x = xinput(app);
    await x.moveTo(from);
    x.run("mousedown", 1);
    for (let i = 1; i <= 10; i++) {
      await x.moveTo({ x: from.x + ((tree.x - from.x) * i) / 10, y: from.y + ((tree.y - from.y) * i) / 10 });
      await sleep(40);
    }
    await waitFor("the top-level drop mark", () => app.eval(() => !!document.querySelector(".tree.drag-over-root")));
    x.run("mouseup", 1);
    await waitFor("the row at the top level", async () => (await rows()).find((r) => r.id === connId)?.indent === "10px");
    // The tree shows the move before its save has reached the disk.
    await waitFor("the move saved", () => {
      const stored = JSON.parse(readFileSync(join(app.dataDir, "connections.json"), "utf8")).nodes;
      return stored.find((n) => n.id === connId).parentId === null;
    });
    assert.equal(await app.eval(() => !!document.querySelector(".drag-over, .drag-over-root")), false);
  });

  // A tree of a size people have: the tree draws only the rows in view, and filtering, a click,
  // Enter and Tab work as in a small one. No block of the page reaches two seconds (a bound for
  // a fault, far above what the benchmark asks).
  test("a tree of 3,000 connections filters, selects, opens and moves focus by keyboard without blocking", async (t) => {
    if (!hasXdotool()) return t.skip(NO_XDOTOOL);
    if (sshd.skip) return t.skip(sshd.skip);
    const file = join(app.dataDir, "connections.json");
    const nodes = JSON.parse(readFileSync(file, "utf8")).nodes;
    const pad = (n) => String(n).padStart(2, "0");
    for (let f = 0; f < 30; f++) {
      nodes.push({ id: `bf${f}`, kind: "folder", name: `bulk folder ${pad(f)}`, parentId: null });
      for (let c = 0; c < 100; c++) {
        nodes.push({ id: `b${f}-${c}`, kind: "connection", name: `bulk-${pad(f)}-${pad(c)}`, host: "127.0.0.1", port: sshd.port, username: sshd.user, protocol: "ssh", parentId: `bf${f}` });
      }
    }
    writeFileSync(file, JSON.stringify({ nodes }));
    await app.restart();
    // The vault made above is locked again: its start check asks once.
    await waitFor("the unlock dialog of the start check", () => app.eval(() => document.querySelector(".modal-title")?.textContent === "Unlock vault"));
    await clickButton(app, "Cancel");
    await waitFor("the tree", () => app.eval(() => !!document.querySelector('.tree-row[data-node-id="bf0"]')));
    const drawn = await app.eval(() => document.querySelectorAll(".tree-row").length);
    assert.ok(drawn > 10 && drawn < 150, `only the rows in view are drawn (${drawn} of 3,033)`);

    const x = xinput(app);
    await startPageBlocks(app);
    await x.click('.tree-filter input[placeholder="Filter connections"]');
    x.type("bulk-29-07");
    await waitFor("the one match", async () => {
      const shown = await rows();
      return shown.length === 1 && shown[0].id === "b29-7" && shown[0].indent === "10px";
    });
    await x.click('.tree-filter button[title="Clear"]');
    await waitFor("the whole tree again", () => app.eval(() => !!document.querySelector('.tree-row[data-node-id="bf0"]')));
    const filterBlock = await stopPageBlocks(app);
    assert.ok(filterBlock < 2000, `typing in the filter blocked the page ${filterBlock} ms`);

    // Near the end of the tree: a real click selects the row and gives it keyboard focus.
    await startPageBlocks(app);
    await app.eval(() => {
      const body = document.querySelector(".sidebar-body");
      body.scrollTop = body.scrollHeight;
    });
    const far = '.tree-row[data-node-id="b29-98"]';
    await waitFor("a row near the end", () => app.eval((css) => !!document.querySelector(css), far));
    await x.click(far, { at: "left" });
    await waitFor("the selection", () =>
      app.eval((css) => document.querySelector(css)?.classList.contains("selected") && document.activeElement === document.querySelector(css), far),
    );
    // Scrolled back to the top, the focused row stays drawn and focused: Enter opens it.
    await app.eval(() => {
      document.querySelector(".sidebar-body").scrollTop = 0;
    });
    await waitFor("the top of the tree", () => app.eval(() => !!document.querySelector('.tree-row[data-node-id="bf0"]')));
    assert.equal(await app.eval(() => document.activeElement?.getAttribute("data-node-id")), "b29-98");
    x.key("Return");
    await waitForPasswordPrompt(app);
    assert.equal(await app.eval(() => document.querySelector(".pw-target")?.textContent), `${sshd.user}@127.0.0.1:${sshd.port}`);
    await clickButton(app, "Cancel", ".modal");
    await waitFor("the prompt to close", () => app.eval(() => !document.querySelector(".modal")));

    // Tab walks the rows in order past the ones drawn at first: each row, then its three
    // row actions (Connect, Edit, Delete), then the next row.
    await x.click('.tree-row[data-node-id="b0-0"]', { at: "left" });
    await waitFor("the first row's focus", () => app.eval(() => document.activeElement?.getAttribute("data-node-id") === "b0-0"));
    for (let i = 0; i < 4 * 39; i++) x.key("Tab");
    const focused = await waitFor("focus on the 40th row", async () => {
      const id = await app.eval(() => document.activeElement?.getAttribute("data-node-id") ?? null);
      return id === "b0-39" ? id : null;
    });
    assert.equal(focused, "b0-39");
    const moveBlock = await stopPageBlocks(app);
    assert.ok(moveBlock < 2000, `scrolling, clicking and keys blocked the page ${moveBlock} ms`);
    await saveScreenshot(app, "connection-tree-3000.png");
  });
});
