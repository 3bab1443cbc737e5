// The ui-scale benchmark (run by bench/ui_scale/run): what a user does with data of the size
// people have, in the real window, timed from the real click or key to the result on screen,
// with a 10 ms timer in the page whose longest gap is the longest time the page stopped answering.
//
// Every wait for a result tolerates a page that does not answer (a driver request that times
// out is asked again) up to the row's cap. Lists may be windowed: a result counts as shown when
// the rows in view are the right ones, never by counting every row.
import { execFileSync, spawnSync } from "node:child_process";
import { appendFileSync, closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { rssKiB, startApp, webProcessOf } from "../../tests/e2e/lib/harness.mjs";
import { find, setField } from "../../tests/e2e/lib/page.mjs";
import { readMeterInPage, startMeterInPage } from "../../tests/e2e/lib/pageBlocks.mjs";
import { quickConnectSsh, trustNewHostKey } from "../../tests/e2e/lib/sessions.mjs";
import { sleep, waitFor } from "../../tests/e2e/lib/wait.mjs";
import { hasXdotool, pointOf, xinput } from "../../tests/e2e/lib/xinput.mjs";
import { startSshd } from "../../tests/fixtures/sshd/sshd-fixture.mjs";

const RUNS = Number(process.env.OSTREL_BENCH_UI_RUNS ?? 3);
const CAP_MS = Number(process.env.OSTREL_BENCH_UI_CAP_S ?? 600) * 1000;
const GROUPS = (process.env.OSTREL_BENCH_UI_GROUPS ?? "files,memory,log,import,vault,snippets,preview").split(",");
// OSTREL_BENCH_UI_SCALE shrinks every size (a quick check of the benchmark itself).
const SCALE = Number(process.env.OSTREL_BENCH_UI_SCALE ?? 1);
const sized = (n) => Math.max(1, Math.round(n * SCALE));
const FOLDER_ENTRIES = sized(50_000);
const MEMORY_FOLDER_ENTRIES = sized(200_000);
const MEMORY_LISTINGS = 10;
const LOG_BYTES = sized(300 * 1024 * 1024);
const IMPORT_CONNECTIONS = sized(5_000);
const CREDENTIALS = sized(10_000);
const SNIPPETS = sized(5_000);
const DEEP = sized(2_000);
const TARGET_BLOCK_MS = 250;
const TARGET_LOG_GROWTH_MB = 256;
const TARGET_IDLE_APP_MB = 300;
const MASTER = "bench master password";

class Cut extends Error {}

// ---- the page, asked patiently ----

// `fn` in the page; null when the page did not answer within `ms` (a blocked page).
async function ask(app, fn, args = [], ms = 20_000) {
  const script = `const done = arguments[arguments.length - 1];
    Promise.resolve().then(() => (${fn}).apply(null, arguments[0])).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e) }));`;
  try {
    const r = await app.wd.executeAsync(script, [args], ms);
    return r?.ok ? r.v : null;
  } catch {
    return null;
  }
}

// Waits until `fn` (in the page) answers something truthy; the time from `t0`. Throws Cut at the cap.
async function until(app, what, fn, args, t0, capMs = CAP_MS) {
  for (;;) {
    const v = await ask(app, fn, args);
    if (v) return { value: v, ms: Date.now() - t0 };
    if (Date.now() - t0 > capMs) throw new Cut(`${what}: not shown within ${capMs / 1000} s`);
    await sleep(40);
  }
}

// The 10 ms timer: its longest gap since it started, counting a gap still open.
const startMeter = (app) => ask(app, startMeterInPage);
const readMeter = async (app) => (await until(app, "the block meter", readMeterInPage, [true], Date.now())).value.worst;

// One measured action: the meter runs from before the action until `settleMs` after the result
// is shown, so that work the page does right after showing it counts too.
async function measure(app, act, shownFn, shownArgs, { settleMs = 1000, what = "the result" } = {}) {
  await startMeter(app);
  await sleep(100);
  const t0 = Date.now();
  await act();
  const { ms, value } = await until(app, what, shownFn, shownArgs, t0);
  await sleep(settleMs);
  const blockMs = await readMeter(app);
  console.log(`   ${what}: shown ${ms} ms, block ${blockMs.toFixed(0)} ms`);
  return { shownMs: ms, blockMs, value };
}

// ---- real input ----

// Marks the first element matching `css` whose text is `text` (when given) so that xdotool can
// be pointed at it by a selector of its own.
async function mark(app, css, text = null) {
  const ok = await ask(
    app,
    (c, t) => {
      document.querySelectorAll("[data-bench-target]").forEach((e) => e.removeAttribute("data-bench-target"));
      const el = [...document.querySelectorAll(c)].find((e) => t === null || e.textContent.trim() === t || e.textContent.trim().startsWith(t));
      if (!el) return false;
      el.setAttribute("data-bench-target", "1");
      el.scrollIntoView({ block: "nearest" });
      return true;
    },
    [css, text],
  );
  if (!ok) throw new Error(`nothing to click: ${css} ${text ?? ""}`);
  return "[data-bench-target]";
}

// The pointer is moved first and pressed a moment later: a press that follows the move at once
// may be taken by the engine at the pointer's earlier place.
async function pointerClick(app, css, at = "centre") {
  const point = await pointOf(app, css, at);
  if (!point) throw new Error(`no element ${css} to click`);
  const x = xinput(app);
  await x.moveTo(point);
  await sleep(150);
  x.run("click", 1);
}

async function realClick(app, css, text = null) {
  await pointerClick(app, await mark(app, css, text));
}

// ---- fixtures ----

function makeFolder(dir, n, prefix = "f") {
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < n; i++) closeSync(openSync(join(dir, `${prefix}${String(i).padStart(5, "0")}.txt`), "w"));
}

const xmlEscape = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/"/g, "&quot;");
const connectionXml = (i) => {
  const name = `host-${String(i).padStart(5, "0")}`;
  return `<Node Name="${name}" Type="Connection" Hostname="${name}.lab" Protocol="SSH2" Port="22" Username="ops" />`;
};

function importFile(n) {
  const body = [];
  for (let g = 0; g < n / 500; g++) {
    body.push(`<Node Name="group-${g}" Type="Container">`);
    for (let i = g * 500; i < Math.min(n, (g + 1) * 500); i++) body.push(connectionXml(i));
    body.push("</Node>");
  }
  return `<?xml version="1.0" encoding="utf-8"?>\n<mRemoteNG Name="Connections" ConfVersion="2.6">\n${body.join("\n")}\n</mRemoteNG>\n`;
}

// 2,000 containers, each inside the one before, names of 100 characters; the connections spread
// over the depths (every row's folder path is long).
function deepImportFile(depth, connections) {
  const perLevel = Math.ceil(connections / depth);
  let open = "";
  let close = "";
  let made = 0;
  for (let d = 0; d < depth; d++) {
    const name = xmlEscape(`level-${String(d).padStart(4, "0")}-`.padEnd(100, "x"));
    let here = "";
    for (let k = 0; k < perLevel && made < connections; k++) here += connectionXml(made++);
    open += `<Node Name="${name}" Type="Container">${here}`;
    close = `</Node>${close}`;
  }
  return `<?xml version="1.0" encoding="utf-8"?>\n<mRemoteNG Name="Connections" ConfVersion="2.6">${open}${close}</mRemoteNG>\n`;
}

// ---- statistics and the table ----

const median = (xs) => {
  const s = xs.filter((x) => x !== null && x !== undefined).sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : null;
};
const rows = [];
function record(name, runs, extra = {}) {
  const row = { name, block: median(runs.map((r) => r.blockMs)), shown: median(runs.map((r) => r.shownMs)), runs: runs.length, ...extra };
  rows.push(row);
  console.log(`   ${name}: block ${row.block?.toFixed(0)} ms, shown ${row.shown} ms`);
}
const cut = (name, reason) => rows.push({ name, cut: reason });

async function group(name, body) {
  if (!GROUPS.includes(name)) return;
  let app = null;
  const apps = { set: (a) => (app = a) };
  try {
    await body(apps);
  } catch (e) {
    cut(name, e instanceof Cut ? e.message : `failed: ${e.message.split("\n")[0]}`);
    console.log(`   ${name}: ${e.message}; the rest of the group is skipped`);
  } finally {
    await app?.stop();
  }
}

// ---- the rows ----

const work = mkdtempSync(join(tmpdir(), "ostrel-ui-scale-"));
const sshd = GROUPS.includes("files") || GROUPS.includes("memory") ? startSshd() : null;

// Quick connect to the fixture's sshd and its Files panel, the remote home listed.
async function openFilesOn(app) {
  await quickConnectSsh(app, sshd);
  await trustNewHostKey(app);
  await waitFor("the Files button", () =>
    ask(app, () => {
      const b = [...document.querySelectorAll(".topbar button")].find((x) => x.textContent.trim() === "Files");
      if (!b || b.disabled) return false;
      b.click();
      return true;
    }),
  );
  await waitFor("the Files panel", () => ask(app, () => !!document.querySelector(".file-pane-remote .file-row")), 30_000);
}

try {
  if (!hasXdotool()) throw new Error("xdotool is not installed");

  // Files: a 50,000-entry folder opened through the pane's path field, a row selected by a real
  // click, then left for a small folder; local, then the same on the server.
  await group("files", async (apps) => {
    if (sshd.skip) {
      cut("files", sshd.skip);
      return;
    }
    makeFolder(join(work, "big"), FOLDER_ENTRIES);
    makeFolder(join(work, "small"), 3, "s");
    const remoteBig = join(sshd.home, "big");
    const remoteSmall = join(sshd.home, "small");
    makeFolder(remoteBig, FOLDER_ENTRIES);
    makeFolder(remoteSmall, 3, "s");
    execFileSync("chown", ["-R", `${sshd.user}`, remoteBig, remoteSmall]);

    const app = await startApp();
    apps.set(app);
    await openFilesOn(app);

    const x = xinput(app);
    const rowIn = (side, name) => `.file-pane-${side} .file-row[data-name="${name}"]`;
    const opened = (css, gone) => !!document.querySelector(css) && !document.querySelector(gone);
    const sides = (process.env.OSTREL_BENCH_UI_SIDES ?? "local,remote").split(",");
    for (const [side, big, small] of [
      ["local", join(work, "big"), join(work, "small")],
      ["remote", remoteBig, remoteSmall],
    ].filter(([side]) => sides.includes(side))) {
      const field = `.file-pane-${side} .file-pane-path input`;
      // Typed into the field by real keys (a page that redraws a long list at every key takes
      // them as fast as it can), until the field holds the path; Return is then the user's.
      const go = async (path) => {
        await until(app, "the page", () => true, [], Date.now());
        await pointerClick(app, field);
        x.key("ctrl+a");
        x.type(path);
        await until(app, "the typed path", (css, p) => document.querySelector(css)?.value === p, [field, path], Date.now());
      };
      // Start from the small folder.
      await go(small);
      x.key("Return");
      await until(app, "the small folder", opened, [rowIn(side, "s00000.txt"), rowIn(side, "f00000.txt")], Date.now());
      const open = [];
      const select = [];
      const leave = [];
      for (let r = 0; r < RUNS; r++) {
        await go(big);
        open.push(
          await measure(app, async () => x.key("Return"), opened, [rowIn(side, "f00000.txt"), rowIn(side, "s00000.txt")], {
            what: `the ${side} 50,000-entry folder`,
          }),
        );
        const target = rowIn(side, "f00002.txt");
        select.push(
          await measure(
            app,
            () => pointerClick(app, target, "left"),
            (css) => document.querySelector(css)?.classList.contains("selected"),
            [target],
            { what: "the selected row" },
          ),
        );
        await go(small);
        leave.push(
          await measure(app, async () => x.key("Return"), opened, [rowIn(side, "s00000.txt"), rowIn(side, "f00000.txt")], {
            what: "the small folder after the big one",
          }),
        );
      }
      record(`open ${FOLDER_ENTRIES} ${side}`, open);
      record(`select a row (${side})`, select);
      record(`leave it (${side})`, leave);
    }
  });

  // Memory after big listings: two remote folders of 200,000 entries opened in turn through the
  // pane's path field, ten listings in all, each about 15 MB of JSON; then the program idles, and
  // its resident memory (the window's process, where the answers are built) must have come back.
  await group("memory", async (apps) => {
    if (sshd.skip) {
      cut("memory", sshd.skip);
      return;
    }
    const folders = ["a", "b"].map((prefix) => {
      const dir = join(sshd.home, `huge-${prefix}`);
      makeFolder(dir, MEMORY_FOLDER_ENTRIES, prefix);
      return { dir, first: `${prefix}00000.txt` };
    });
    execFileSync("chown", ["-R", `${sshd.user}`, ...folders.map((f) => f.dir)]);
    const app = await startApp();
    apps.set(app);
    await openFilesOn(app);
    const x = xinput(app);
    const field = ".file-pane-remote .file-pane-path input";
    const rowIn = (name) => `.file-pane-remote .file-row[data-name="${name}"]`;
    const runs = [];
    let peak = rssKiB(app.appPid);
    for (let i = 0; i < MEMORY_LISTINGS; i++) {
      const to = folders[i % 2];
      const from = folders[(i + 1) % 2];
      await until(app, "the page", () => true, [], Date.now());
      await pointerClick(app, field);
      x.key("ctrl+a");
      x.type(to.dir);
      await until(app, "the typed path", (css, p) => document.querySelector(css)?.value === p, [field, to.dir], Date.now());
      runs.push(
        await measure(
          app,
          async () => x.key("Return"),
          (shown, gone) => !!document.querySelector(shown) && !document.querySelector(gone),
          [rowIn(to.first), rowIn(from.first)],
          { what: `listing ${i + 1} of ${MEMORY_FOLDER_ENTRIES}` },
        ),
      );
      peak = Math.max(peak, rssKiB(app.appPid));
    }
    // Idle: the page's re-listing of an unchanged folder costs one stat.
    await sleep(10_000);
    const idleMb = rssKiB(app.appPid) / 1024;
    const webMb = rssKiB(webProcessOf(app)) / 1024;
    console.log(`   idle after ${MEMORY_LISTINGS} listings: program ${idleMb.toFixed(0)} MB (peak ${(peak / 1024).toFixed(0)} MB), web process ${webMb.toFixed(0)} MB`);
    record(`${MEMORY_LISTINGS} listings of ${MEMORY_FOLDER_ENTRIES}, idle`, runs, { idleMb, webMb });
  });

  // A 300 MB session log, viewed from the Session logs dialog.
  await group("log", async (apps) => {
    const app = await startApp();
    apps.set(app);
    await waitFor("the page", () => ask(app, () => !!document.querySelector(".log-toggle")));
    await realClick(app, ".log-toggle");
    await waitFor("logging on", () => ask(app, () => document.querySelector(".log-toggle").classList.contains("on")));
    await realClick(app, ".local-controls button");
    await waitFor("the local shell", () => ask(app, () => !!document.querySelector(".terminal-wrap")), 30_000);
    const logs = join(app.dataDir, "logs");
    const file = await waitFor("the session's log file", () => {
      try {
        const f = readdirSync(logs).find((n) => n.endsWith(".log"));
        return f ? join(logs, f) : null;
      } catch {
        return null;
      }
    });
    // Lines of a build's output, to 300 MB, and a last line to find.
    const line = `${"build step output ".repeat(5)}\n`;
    const block = line.repeat(Math.floor((4 << 20) / line.length));
    let size = statSync(file).size;
    while (size < LOG_BYTES) {
      appendFileSync(file, block);
      size += block.length;
    }
    appendFileSync(file, "BENCH-LOG-LAST-LINE\n");

    await realClick(app, ".logs-button");
    await waitFor("the logs dialog", () => ask(app, () => !!document.querySelector(".modal-logs .vault-row")));
    const web = webProcessOf(app);
    await sleep(1000);
    const idle = rssKiB(web);
    const runs = [];
    for (let r = 0; r < RUNS; r++) {
      let peak = rssKiB(web);
      const sampler = setInterval(() => (peak = Math.max(peak, rssKiB(web))), 100);
      try {
        const m = await measure(
          app,
          () => realClick(app, ".modal-logs button", "View"),
          () => {
            const v = document.querySelector(".modal-logs .log-view");
            return !!v && v.childNodes.length > 0;
          },
          [],
          { what: "the 300 MB log", settleMs: 2000 },
        );
        m.growthMb = (peak - idle) / 1024;
        runs.push(m);
      } finally {
        clearInterval(sampler);
      }
      await realClick(app, '.modal-logs button[title="Close"]');
      await until(app, "the list view", () => document.querySelector(".modal-logs .modal-title")?.textContent === "Session logs", [], Date.now());
    }
    record(`view a ${(LOG_BYTES / 2 ** 20).toFixed(0)} MB log`, runs, { growth: median(runs.map((r) => r.growthMb)) });
  });

  // 5,000 connections imported through the dialog (each run on an empty tree), then one key in
  // the tree filter over them.
  await group("import", async (apps) => {
    const xml = join(work, "confCons-5000.xml");
    writeFileSync(xml, importFile(IMPORT_CONNECTIONS));
    const app = await startApp();
    apps.set(app);
    const saved = () => {
      try {
        return JSON.parse(readFileSync(join(app.dataDir, "connections.json"), "utf8")).nodes.filter((n) => n.kind === "connection").length;
      } catch {
        return 0;
      }
    };
    const runs = [];
    for (let r = 0; r < RUNS; r++) {
      if (r > 0) {
        await app.closeWindow();
        rmSync(join(app.dataDir, "connections.json"), { force: true });
        await app.openSession();
      }
      await realClick(app, 'button[title="Import from mRemoteNG or PuTTY"]');
      await waitFor("the import dialog", () => ask(app, () => !!document.querySelector(".modal-import input[type=file]")));
      await app.wd.sendKeys(await find(app, ".modal-import input[type=file]"), xml);
      await until(app, "the preview", () => !!document.querySelector(".modal-import .import-list"), [], Date.now());
      let savedMs = null;
      const t0 = Date.now();
      const m = await measure(
        app,
        () => realClick(app, ".modal-import .modal-actions button.btn-primary", "Import "),
        () => !!document.querySelector(".modal-import .import-done"),
        [],
        { what: "the import's end" },
      );
      for (;;) {
        if (saved() >= IMPORT_CONNECTIONS) {
          savedMs = Date.now() - t0;
          break;
        }
        if (Date.now() - t0 > CAP_MS) throw new Cut("the imported connections were not saved");
        await sleep(50);
      }
      m.savedMs = savedMs;
      runs.push(m);
      await realClick(app, ".modal-import .modal-actions button", "Done");
      await until(app, "the dialog's close", () => !document.querySelector(".modal-import"), [], Date.now());
    }
    record(`import ${IMPORT_CONNECTIONS} connections`, runs, { saved: median(runs.map((r) => r.savedMs)) });

    // The tree filter: one key over 5,000 nodes.
    const field = 'input[placeholder="Filter connections"]';
    const x = xinput(app);
    const snapshot = () => [...document.querySelectorAll(".tree-row .tree-name")].map((e) => e.textContent).join("\n");
    const unfiltered = await until(app, "the tree", snapshot, [], Date.now());
    const filtered = (before, key) => {
      const names = [...document.querySelectorAll(".tree-row .tree-name")].map((e) => e.textContent);
      const conns = [...document.querySelectorAll(".tree-row.conn .tree-name")].map((e) => e.textContent);
      return names.join("\n") !== before && conns.every((n) => n.includes(key));
    };
    const filter = [];
    for (let r = 0; r < RUNS; r++) {
      await pointerClick(app, field);
      filter.push(await measure(app, async () => x.key("7"), filtered, [unfiltered.value, "7"], { what: "the filtered tree" }));
      x.key("ctrl+a");
      x.key("BackSpace");
      await until(app, "the whole tree again", (before) => [...document.querySelectorAll(".tree-row .tree-name")].map((e) => e.textContent).join("\n") === before, [unfiltered.value], Date.now());
    }
    record(`filter key, ${IMPORT_CONNECTIONS} nodes`, filter);
  });

  // The vault's manage view over 10,000 credentials, and one added there.
  await group("vault", async (apps) => {
    const dataDir = join(work, "vault-data");
    mkdirSync(dataDir, { mode: 0o700 });
    const maker = process.env.OSTREL_MAKE_VAULT;
    const made = spawnSync(maker, [join(dataDir, "vault.ostrel"), MASTER, String(CREDENTIALS)], { encoding: "utf8" });
    if (made.status !== 0) throw new Error(`the vault fixture: ${made.stderr || made.error}`);
    const app = await startApp({ dataDir });
    apps.set(app);
    // Unlocked through the dialog, as the user does (set-up, not measured).
    // A locked vault asks for its master password at start; the Vault button asks too.
    const unlockShown = () => ask(app, () => !!document.querySelector(".modal-vault input[type=password]"));
    await waitFor("the unlock dialog", unlockShown, 5_000).catch(() => realClick(app, ".vault-toggle"));
    await waitFor("the unlock dialog", unlockShown);
    await setField(app, ".modal-vault input[type=password]", MASTER);
    await realClick(app, ".modal-vault button", "Unlock");
    await until(app, "the unlocked vault", () => !!document.querySelector(".vault-toggle.unlocked"), [], Date.now());
    if (await ask(app, () => !!document.querySelector(".modal-vault"))) {
      await realClick(app, '.modal-vault button[title="Close"]');
      await until(app, "the dialog's close", () => !document.querySelector(".modal-vault"), [], Date.now());
    }
    const open = [];
    const add = [];
    const count = (more = -1) => {
      const n = Number(/— ([\d,]+) credential/.exec(document.querySelector(".vault-toggle")?.title ?? "")?.[1].replace(/,/g, "") ?? 0);
      return n > more ? n : 0;
    };
    for (let r = 0; r < RUNS; r++) {
      open.push(
        await measure(app, () => realClick(app, ".vault-toggle"), () => !!document.querySelector(".modal-vault .vault-row"), [], {
          what: "the manage view",
        }),
      );
      const before = (await until(app, "the count", count, [], Date.now())).value;
      await setField(app, '.modal-vault input[placeholder="name (e.g. lab root)"]', `added ${r}`);
      await setField(app, '.modal-vault input[placeholder="username"]', "root");
      await setField(app, '.modal-vault input[placeholder="password / secret"]', "pw");
      add.push(
        await measure(app, () => realClick(app, ".modal-vault button", "Add"), count, [before], {
          what: "the added credential",
        }),
      );
      await realClick(app, ".modal-vault button", "Done");
      await until(app, "the dialog's close", () => !document.querySelector(".modal-vault"), [], Date.now());
    }
    record(`vault view, ${CREDENTIALS} credentials`, open);
    record("add a credential there", add);
  });

  // The Commands tab with 5,000 snippets.
  await group("snippets", async (apps) => {
    const app = await startApp();
    apps.set(app);
    await ask(
      app,
      (n) => {
        const list = Array.from({ length: n }, (_, i) => ({ id: `s${i}`, name: `snippet ${i}`, command: `echo snippet number ${i} && uptime` }));
        localStorage.setItem("ostrel.snippets.v1", JSON.stringify(list));
        return true;
      },
      [SNIPPETS],
    );
    await app.wd.navigate(await app.wd.url());
    await app.waitForPage();
    const runs = [];
    for (let r = 0; r < RUNS; r++) {
      runs.push(
        await measure(app, () => realClick(app, ".sidebar-tab", "Commands"), () => !!document.querySelector(".commands-tab .vault-row"), [], {
          what: "the Commands tab",
        }),
      );
      await realClick(app, ".sidebar-tab", "Connections");
      await until(app, "the Connections tab", () => !document.querySelector(".commands-tab"), [], Date.now());
    }
    record(`Commands tab, ${SNIPPETS} snippets`, runs);
  });

  // The import preview of a file 2,000 containers deep.
  await group("preview", async (apps) => {
    const xml = join(work, "confCons-deep.xml");
    writeFileSync(xml, deepImportFile(DEEP, IMPORT_CONNECTIONS));
    const app = await startApp();
    apps.set(app);
    const runs = [];
    for (let r = 0; r < RUNS; r++) {
      await realClick(app, 'button[title="Import from mRemoteNG or PuTTY"]');
      await waitFor("the import dialog", () => ask(app, () => !!document.querySelector(".modal-import input[type=file]")));
      const input = await find(app, ".modal-import input[type=file]");
      runs.push(
        await measure(
          app,
          async () => {
            // The chooser's pick; a page that stops answering may keep the driver's answer back.
            await app.wd.sendKeys(input, xml).catch(() => {});
          },
          () => !!document.querySelector(".modal-import .import-list, .modal-import .modal-error"),
          [],
          { what: "the deep file's preview" },
        ),
      );
      await realClick(app, '.modal-import button[title="Close"]');
      await until(app, "the dialog's close", () => !document.querySelector(".modal-import"), [], Date.now());
    }
    record(`preview ${DEEP}-deep import`, runs);
  });
} finally {
  if (sshd && !sshd.skip) sshd.stop();
  rmSync(work, { recursive: true, force: true });
}

console.log(
  `median of ${RUNS} run(s); targets: longest block <= ${TARGET_BLOCK_MS} ms; log view web growth <= ${TARGET_LOG_GROWTH_MB} MB; ` +
    `program idle after big listings <= ${TARGET_IDLE_APP_MB} MB`,
);
const line = (cells) => cells.map((c, i) => (i ? ` ${String(c).padStart(i === 3 ? 18 : 10)}` : String(c).padEnd(32))).join("");
console.log(line(["row", "block ms", "shown ms", "other", "met"]));
let met = true;
for (const r of rows) {
  if (r.cut) {
    met = false;
    console.log(`${line([r.name, "cut", "", "", "no"])}  ${r.cut}`);
    continue;
  }
  let ok = r.block !== null && r.block <= TARGET_BLOCK_MS;
  let other = "";
  if (r.growth !== undefined) {
    other = `web +${r.growth.toFixed(0)} MB`;
    ok &&= r.growth <= TARGET_LOG_GROWTH_MB;
  }
  if (r.saved !== undefined) other = `saved ${r.saved} ms`;
  if (r.idleMb !== undefined) {
    // This row's target is the memory; its block is shown for what it is (the 50,000-entry rows
    // hold the page's target for big folders).
    other = `idle ${r.idleMb.toFixed(0)} MB`;
    ok = r.idleMb <= TARGET_IDLE_APP_MB;
  }
  met &&= ok;
  console.log(line([r.name, r.block === null ? "-" : r.block.toFixed(0), r.shown ?? "-", other, ok ? "yes" : "no"]));
}
console.log(met ? "every target met" : "a target was missed");
