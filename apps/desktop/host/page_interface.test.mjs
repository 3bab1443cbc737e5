// The injected page interface, run in a bare VM context with a fake bridge: the call and event
// paths, and the opener's link rule over a table of clicks.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

const source = readFileSync(new URL("./page_interface.js", import.meta.url), "utf8");

function load(reply = () => ({ ok: true, value: null })) {
  const posted = [];
  const credits = [];
  const listeners = {};
  const window = {
    webkit: {
      messageHandlers: {
        credit: {
          postMessage(text) {
            credits.push(JSON.parse(text));
          },
        },
        ipc: {
          postMessage(text) {
            const message = JSON.parse(text);
            posted.push(message);
            // The host answers with the JSON text of the envelope.
            return Promise.resolve(reply(message)).then((answer) =>
              typeof answer === "string" ? answer : JSON.stringify(answer),
            );
          },
        },
      },
    },
    addEventListener(type, fn) {
      listeners[type] = fn;
    },
  };
  const context = vm.createContext({ window, console, URL, Promise, JSON, Map, Set, Array, Object, String });
  vm.runInContext(source, context);
  // The host hands each batch over as JSON text, with the bytes of its session output.
  const deliver = (batch, output = new Uint8Array()) => window.__ostrelDeliver(JSON.stringify(batch), output);
  return { ostrel: window.ostrel, deliver, click: listeners.click, posted, credits };
}

test("invoke resolves with the answer and rejects with the error text itself", async () => {
  const page = load((m) =>
    m.name === "good" ? { ok: true, value: { n: m.args.n + 1 } } : { ok: false, error: `Command ${m.name} not found` },
  );
  assert.deepEqual(await page.ostrel.invoke("good", { n: 41 }), { n: 42 });
  await assert.rejects(page.ostrel.invoke("bad", {}), (e) => e === "Command bad not found");
  // Arguments default to an empty object; values the page leaves undefined are left out.
  await page.ostrel.invoke("good", { n: 1, skip: undefined });
  assert.deepEqual(page.posted[2], { name: "good", args: { n: 1 } });
  await page.ostrel.invoke("x").catch(() => {});
  assert.deepEqual(page.posted[3].args, {});
  await assert.rejects(page.ostrel.invoke(42), (e) => e === "command name must be a string");
});

test("an answer keeps its keys in the order the host wrote them; text that is no envelope rejects", async () => {
  const page = load((m) => (m.name === "ordered" ? '{"ok":true,"value":{"exists":true,"unlocked":false,"count":0}}' : "{oops"));
  assert.deepEqual(Object.keys(await page.ostrel.invoke("ordered", {})), ["exists", "unlocked", "count"]);
  await assert.rejects(page.ostrel.invoke("torn", {}), (e) => e === "malformed answer from the host");
});

test("a failed bridge call rejects with a string too", async () => {
  const page = load(() => {
    throw new Error("bridge gone");
  });
  await assert.rejects(page.ostrel.invoke("x", {}), (e) => e === "bridge gone");
});

test("listen delivers events in order to every handler until unlistened", async () => {
  const page = load();
  const seen = [];
  const stopA = await page.ostrel.listen("ssh-data-1", (e) => seen.push(["a", e.event, e.payload]));
  await page.ostrel.listen("ssh-data-1", (e) => seen.push(["b", e.payload]));
  await page.ostrel.listen("other", () => {
    throw new Error("a failing handler does not stop the others");
  });
  const errors = console.error;
  console.error = () => {};
  page.deliver([
    ["ssh-data-1", "YQ=="],
    ["other", null],
    ["nobody", 1],
    ["ssh-data-1", "Yg=="],
  ]);
  console.error = errors;
  stopA();
  stopA();
  page.deliver([["ssh-data-1", "Yw=="]]);
  assert.deepEqual(seen, [
    ["a", "ssh-data-1", "YQ=="],
    ["b", "YQ=="],
    ["a", "ssh-data-1", "Yg=="],
    ["b", "Yg=="],
    ["b", "Yw=="],
  ]);
  await assert.rejects(page.ostrel.listen("x"), (e) => typeof e === "string");
});

test("session output is given back once absorbed: at once without a promise, else when it settles", async () => {
  const page = load();
  assert.deepEqual(page.credits, ["reset"]); // a new page holds nothing sent before it
  const writes = [];
  await page.ostrel.listen("ssh-data-1", (e) => new Promise((done) => writes.push([e.payload, done])));
  await page.ostrel.listen("ssh-data-1", () => undefined); // a second, plain listener
  await page.ostrel.listen("local-data-2", () => 0);
  page.deliver(
    [
      ["ssh-data-1", null, 3],
      ["local-data-2", null, 1],
      ["nobody-data-3", null, 2], // nobody listens: absorbed at once
      ["ssh-closed-1", "eof"], // not output: never counted
      ["ssh-data-1", null, 1],
    ],
    new TextEncoder().encode("abcxyyd"),
  );
  assert.deepEqual(
    writes.map(([bytes]) => new TextDecoder().decode(bytes)),
    ["abc", "d"],
  );
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(page.credits.slice(1), [{ "local-data-2": 1, "nobody-data-3": 2 }]);
  writes[1][1]();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(page.credits.slice(2), [{ "ssh-data-1": 1 }]); // in any order of settling
  writes[0][1]();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(page.credits.slice(3), [{ "ssh-data-1": 3 }]);
});

test("a large output chunk reaches its handlers in slices, each given back once its handler is done", async () => {
  const page = load();
  const writes = [];
  await page.ostrel.listen("ssh-data-1", (e) => new Promise((done) => writes.push([e.payload, done])));
  const size = 150_000;
  const bytes = new Uint8Array(size).map((_, i) => i & 0xff);
  page.deliver([["ssh-data-1", null, size]], bytes);
  // Every byte once, in order, in slices of at most 64 KiB.
  assert.deepEqual(
    writes.map(([slice]) => slice.length),
    [65536, 65536, size - 131072],
  );
  assert.deepEqual(Uint8Array.from(writes.flatMap(([slice]) => Array.from(slice))), bytes);
  // The first slice done gives back its own bytes, before the rest is.
  writes[0][1]();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(page.credits.slice(1), [{ "ssh-data-1": 65536 }]);
  writes[1][1]();
  writes[2][1]();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(page.credits.slice(2), [{ "ssh-data-1": size - 65536 }]);
});

test("the opener and clipboard calls send their host commands", async () => {
  const page = load();
  await page.ostrel.openPath("/tmp/a b");
  await page.ostrel.openPath("/tmp/a", "gedit");
  await page.ostrel.revealInFolder("/tmp/log");
  await page.ostrel.revealInFolder(["/a", "/b"]);
  await page.ostrel.clipboard.writeText("hi", { label: "path" });
  await page.ostrel.clipboard.readText();
  await page.ostrel.openUrl("https://example.com/");
  await page.ostrel.copyText("t");
  assert.deepEqual(page.posted, [
    { name: "opener:open_path", args: { path: "/tmp/a b" } },
    { name: "opener:open_path", args: { path: "/tmp/a", with: "gedit" } },
    { name: "opener:reveal_items", args: { paths: ["/tmp/log"] } },
    { name: "opener:reveal_items", args: { paths: ["/a", "/b"] } },
    { name: "clipboard:write_text", args: { text: "hi", label: "path" } },
    { name: "clipboard:read_text", args: {} },
    { name: "opener:open_url", args: { url: "https://example.com/" } },
    { name: "clipboard:write_text", args: { text: "t" } },
  ]);
  assert.throws(() => {
    "use strict";
    page.ostrel.invoke = null;
  });
});

function link(href, target = "") {
  return { nodeName: "A", href, target };
}

test("the link rule opens new-window and Ctrl/Shift clicks on web, mail and phone links outside", () => {
  const span = { nodeName: "SPAN" };
  const div = { nodeName: "DIV" };
  const click = (over) => ({ defaultPrevented: false, button: 0, metaKey: false, altKey: false, ctrlKey: false, shiftKey: false, ...over });
  const cases = [
    // [what, event fields, path, opened address or null]
    ["_blank https", {}, [link("https://example.com/a", "_blank")], "https://example.com/a"],
    ["_blank http via inner span", {}, [span, link("http://example.com/", "_blank"), div], "http://example.com/"],
    ["plain click", {}, [link("https://example.com/")], null],
    ["Ctrl", { ctrlKey: true }, [link("https://example.com/")], "https://example.com/"],
    ["Shift", { shiftKey: true }, [link("https://example.com/")], "https://example.com/"],
    ["Alt", { altKey: true }, [link("https://example.com/", "_blank")], null],
    ["Meta", { metaKey: true, ctrlKey: true }, [link("https://example.com/", "_blank")], null],
    ["middle button", { button: 1 }, [link("https://example.com/", "_blank")], null],
    ["right button", { button: 2, ctrlKey: true }, [link("https://example.com/")], null],
    ["mailto", { ctrlKey: true }, [link("mailto:a@example.com")], "mailto:a@example.com"],
    ["tel", {}, [link("tel:+15550100", "_blank")], "tel:+15550100"],
    ["javascript:", {}, [link("javascript:alert(1)", "_blank")], null],
    ["own origin", {}, [link("ostrel://app/x", "_blank")], null],
    ["file", { shiftKey: true }, [link("file:///etc/passwd")], null],
    ["already handled", { defaultPrevented: true }, [link("https://example.com/", "_blank")], null],
    ["no link", {}, [span, div], null],
    ["link without address", {}, [link("", "_blank")], null],
    ["other target", {}, [link("https://example.com/", "frame")], null],
  ];
  for (const [what, fields, path, expected] of cases) {
    const page = load();
    let prevented = false;
    page.click({ ...click(fields), composedPath: () => path, preventDefault: () => (prevented = true) });
    const opened = page.posted.filter((m) => m.name === "opener:open_url").map((m) => m.args.url);
    assert.deepEqual(opened, expected === null ? [] : [expected], what);
    assert.equal(prevented, expected !== null, what);
  }
});
