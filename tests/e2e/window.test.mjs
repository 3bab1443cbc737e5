// The window, its page and the page's security policy, driven through the real program.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { before, test } from "node:test";
import { fileSetup } from "./lib/fileSetup.mjs";

const setup = fileSetup();
let app;
before(async () => {
  app = await setup.app();
});

test("the window is titled Ostrel at 1280 x 800 and shows the embedded page", async () => {
  assert.equal(await app.wd.title(), "Ostrel");
  const rect = await app.wd.windowRect();
  assert.deepEqual([rect.width, rect.height], [1280, 800]);
  const tree = spawnSync("xwininfo", ["-root", "-tree", "-display", app.display.display], { encoding: "utf8" });
  assert.match(tree.stdout, /"Ostrel": \(.*\)\s+1280x800\+/);

  const page = await app.eval(() => ({
    url: location.href,
    secure: isSecureContext,
    root: document.querySelectorAll("body > *").length === 1 && !!document.getElementById("root"),
    resources: performance.getEntriesByType("resource").map((r) => r.name),
    scripts: [...document.scripts].map((s) => s.src),
    icon: document.querySelector('link[rel="icon"]')?.href,
  }));
  assert.equal(page.url, "ostrel://app/index.html");
  assert.equal(page.secure, true);
  assert.equal(page.root, true);
  assert.equal(page.icon, "ostrel://app/favicon.svg");
  assert.equal(page.scripts.length, 1);
  assert.match(page.scripts[0], /^ostrel:\/\/app\/assets\/index-[\w-]{8}\.js$/);
  // Everything the page loaded came from the program itself: it needs no network.
  for (const name of page.resources) assert.match(name, /^ostrel:\/\/app\//);
});

test("every path serves an embedded file or the page, with the policy header on the page", async () => {
  const answers = await app.eval(async () => {
    const get = async (path) => {
      const r = await fetch(path);
      const body = await r.text();
      return {
        status: r.status,
        type: r.headers.get("content-type"),
        csp: r.headers.get("content-security-policy"),
        page: body.includes('<div id="root"></div>'),
      };
    };
    const script = document.scripts[0].getAttribute("src");
    return { root: await get("/"), nope: await get("/nope"), script: await get(script), icon: await get("/favicon.svg") };
  });
  for (const key of ["root", "nope"]) {
    assert.equal(answers[key].status, 200);
    assert.match(answers[key].type, /^text\/html/);
    assert.equal(answers[key].page, true);
    assert.match(
      answers[key].csp,
      /^default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/,
    );
  }
  assert.match(answers.script.type, /^text\/javascript/);
  assert.equal(answers.script.csp, null);
  assert.match(answers.icon.type, /^image\/svg\+xml/);

  await app.wd.navigate("ostrel://app/nope");
  await app.waitForPage();
  assert.equal(await app.wd.title(), "Ostrel");
  assert.equal(await app.eval(() => typeof window.ostrel.invoke), "function");
});

test("the policy refuses inline and foreign scripts and admits inline styles and data: images", async () => {
  const result = await app.eval(async () => {
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
    window.__inlineRan = false;
    const inline = document.createElement("script");
    inline.textContent = "window.__inlineRan = true";
    document.body.appendChild(inline);
    const foreign = document.createElement("script");
    foreign.src = "https://127.0.0.1:9/x.js";
    document.body.appendChild(foreign);

    const probe = document.createElement("div");
    probe.innerHTML = '<style>#css-probe{height:37px}</style><div id="css-probe" style="width:123px"></div>';
    document.body.appendChild(probe);
    const box = document.getElementById("css-probe").getBoundingClientRect();

    const img = new Image();
    img.src =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
    let imageLoaded = false;
    try {
      await img.decode();
      imageLoaded = img.naturalWidth === 1;
    } catch {}
    await new Promise((r) => setTimeout(r, 200));
    probe.remove();
    return { inlineRan: window.__inlineRan, violations, width: box.width, height: box.height, imageLoaded };
  });
  assert.equal(result.inlineRan, false);
  assert.equal(result.violations.filter((v) => v.startsWith("script-src")).length, 2, JSON.stringify(result.violations));
  assert.equal(result.width, 123);
  assert.equal(result.height, 37);
  assert.equal(result.imageLoaded, true);
});

test("the window stays on its origin: https, file:// and new windows are refused", async () => {
  const start = await app.wd.url();
  for (const target of ["https://127.0.0.1:9/", "file:///etc/hostname"]) {
    await app.eval((url) => {
      location.href = url;
    }, target);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await app.wd.url(), start, target);
    assert.equal(await app.eval(() => typeof window.ostrel.invoke), "function");
  }
  assert.equal(await app.eval(() => window.open("https://127.0.0.1:9/") === null), true);
});

test("a host command outside the permitted ones, or with bad arguments, rejects with its text", async () => {
  assert.deepEqual(await app.call("window:set_position", {}), {
    ok: false,
    error: "host command window:set_position is not allowed",
    isString: true,
  });
  assert.deepEqual(await app.call("opener:open_url", {}), {
    ok: false,
    error: "invalid args `url` for command `opener:open_url`: command opener:open_url missing required key url",
    isString: true,
  });
  assert.deepEqual(await app.call("opener:open_url", { url: "file:///etc/passwd" }), {
    ok: false,
    error: "url not allowed: file:///etc/passwd",
    isString: true,
  });
});

test("the clipboard's text can be written and read back", async () => {
  assert.equal(await app.invoke("clipboard:write_text", { label: "x", text: "héllo\nwörld" }), null);
  assert.equal(await app.invoke("clipboard:read_text", {}), "héllo\nwörld");
});

test("the bridge refuses a page that is not of the program's origin", async () => {
  await app.wd.navigate("about:blank");
  const answer = await app.wd.executeAsync(
    `const done = arguments[0];
     Promise.resolve(window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ name: "nope", args: {} })))
       .then((text) => done(JSON.parse(text)), (e) => done({ thrown: String(e) }));`,
  );
  assert.deepEqual(answer, { ok: false, error: "the command bridge answers only pages of ostrel://app" });
  await app.wd.navigate("ostrel://app/");
  await app.waitForPage();
});

test("closing the window ends the program, and local storage survives a restart", async () => {
  await app.eval(() => localStorage.setItem("ostrel.e2e.v1", "kept"));
  const before = app.appPid;
  await app.restart();
  assert.equal(app.exitedOnItsOwn, true);
  assert.notEqual(app.appPid, before);
  assert.equal(await app.eval(() => localStorage.getItem("ostrel.e2e.v1")), "kept");
});
