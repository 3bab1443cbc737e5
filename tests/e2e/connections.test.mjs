// The saved-connections road in the real window: a folder and an SSH connection made in the
// editor, shown in the tree, opened from it against a real sshd, and stored in connections.json.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { startApp } from "./lib/harness.mjs";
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
import { hasXdotool, NO_XDOTOOL, pointOf, xinput } from "./lib/xinput.mjs";
import { startSshd } from "../fixtures/sshd/sshd-fixture.mjs";

let app;
let sshd;

before(async () => {
  sshd = startSshd();
  app = await startApp();
});
after(async () => {
  await app?.stop();
  if (sshd && !sshd.skip) sshd.stop();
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
    const stored = JSON.parse(readFileSync(join(app.dataDir, "connections.json"), "utf8")).nodes;
    assert.equal(stored.find((n) => n.id === connId).parentId, null);
    assert.equal(await app.eval(() => !!document.querySelector(".drag-over, .drag-over-root")), false);
  });
});
