// The terminal benchmark (run by bench/terminal/run): a flood of Base64 output through each kind of
// session into the real window, timed from the command's Enter to the page's parse of its end marker; then
// how promptly the window answers the user's keys while local shells flood it.
import { Buffer } from "node:buffer";
import { loadavg } from "node:os";
import { rssKiB, startApp, webProcessOf } from "../../tests/e2e/lib/harness.mjs";
import {
  chooseSplit,
  ctrlCAnswer,
  focusTerminal,
  keyEcho,
  openLocalShell,
  startYes,
  startYesOnServer,
  waitForFlood,
  writeTo,
} from "../../tests/e2e/lib/floods.mjs";
import { startPageBlocks, stopPageBlocks } from "../../tests/e2e/lib/pageBlocks.mjs";
import { hasXdotool, xinput } from "../../tests/e2e/lib/xinput.mjs";
import { ENTER, clickButton, find } from "../../tests/e2e/lib/page.mjs";
import {
  chooseProtocol,
  newSessionAfter,
  quickConnectSsh,
  quickConnectTelnet,
  sessionIds,
  trustNewHostKey,
  waitForPrompt,
} from "../../tests/e2e/lib/sessions.mjs";
import { startRoundTrips, stopRoundTrips, terminalTail } from "../../tests/e2e/lib/roundTrips.mjs";
import { startTelnetd } from "../../tests/e2e/lib/telnetd.mjs";
import { sleep, waitFor } from "../../tests/e2e/lib/wait.mjs";
import { startSshd } from "../../tests/fixtures/sshd/sshd-fixture.mjs";
import { hostileRows } from "./hostile_rows.mjs";

const RAW = Number(process.env.OSTREL_BENCH_TERMINAL_BYTES ?? 75_000_000);
const CHARS = Math.ceil(RAW / 3) * 4;
// What reaches the terminal: the Base64 text in lines of 76 characters, each ended by CR LF.
const BYTES = CHARS + 2 * Math.ceil(CHARS / 76);
const MB = 1e6;
const DISCARD = /write data discarded/g;
// Which parts run: "flood", "interactivity" or both (the default), comma-separated.
const PARTS = (process.env.OSTREL_BENCH_TERMINAL_PARTS ?? "flood,interactivity,hostile").split(",");
const RUNS = 3;
const load = () => loadavg().map((l) => l.toFixed(2)).join(" ");

async function openSession(app, kind, servers) {
  const known = await sessionIds(app);
  if (kind === "ssh") {
    await chooseProtocol(app, "ssh");
    await quickConnectSsh(app, servers.sshd);
    if (!servers.trusted) await trustNewHostKey(app);
    servers.trusted = true;
  } else if (kind === "telnet") {
    await quickConnectTelnet(app, servers.telnetd.port);
  } else {
    await clickButton(app, "Local");
  }
  const id = await newSessionAfter(app, known);
  await waitForPrompt(app, id);
  return id;
}

// `idleWeb`: the web process's size before the engine's run that came first, so that what that
// run left behind counts against the session too.
// `run` numbers the flood in its terminal: its end marker is its own, never an earlier flood's.
async function flood(app, id, webPid, idleWeb, run) {
  await sleep(1000);
  const idle = { app: rssKiB(app.appPid), web: idleWeb };
  const peak = { ...idle };
  const sampler = setInterval(() => {
    peak.app = Math.max(peak.app, rssKiB(app.appPid));
    peak.web = Math.max(peak.web, rssKiB(webPid));
  }, 100);
  const discardsBefore = (app.log().match(DISCARD) ?? []).length;
  await startRoundTrips(app);
  // `base64` on a terminal writes line by line, one system call per 77 bytes, which alone holds
  // a pseudo terminal to ~16 MB/s on this kind of machine (a bare reader of the pty gets no
  // more), below the terminal engine's own speed; through `cat` the same bytes come in blocks,
  // so what is measured is the program's output path rather than the shell's writes.
  // The command is typed and echoed first, and the time runs from its Enter to the moment the
  // page has parsed the end marker: the driver's typing (a few hundred ms, a fifth of a short
  // run) and the polls of the screen are not the output path, and the engine's own run has
  // neither.
  const input = await find(app, `[data-session-id="${id}"] textarea`);
  await app.wd.sendKeys(input, `head -c ${RAW} /dev/urandom | base64 | cat; echo BENCH-$((6*7))-END-${run}`);
  await waitFor("the command's echo", async () => (await terminalTail(app, id, 3)).join("").includes(`BENCH-$((6*7))-END-${run}`));
  const marker = `BENCH-42-END-${run}`;
  await app.eval((sid, m) => window.ostrelAutomation.watchLine(sid, m), id, marker);
  const t0 = Date.now();
  await app.wd.sendKeys(input, ENTER);
  const end = await waitFor("the end marker", () => app.eval((sid) => window.ostrelAutomation.lineSeenAt(sid), id), 900_000);
  const seconds = (end - t0) / 1000;
  const tail = await terminalTail(app, id, 4);
  const lines = tail.slice(0, Math.max(0, tail.indexOf(marker)));
  clearInterval(sampler);
  const rt = await stopRoundTrips(app);
  const discards = (app.log().match(DISCARD) ?? []).length - discardsBefore;
  const lastLine = lines[lines.length - 1] ?? "";
  const whole = lastLine.length === CHARS % 76 || (CHARS % 76 === 0 && lastLine.length === 76);
  return {
    mbps: BYTES / MB / seconds,
    appGrowth: (peak.app - idle.app) / 1024,
    webGrowth: (peak.web - idle.web) / 1024,
    worstRt: rt.worst,
    roundTrips: rt.count,
    lost: discards,
    whole,
  };
}

// The same bytes straight into a terminal of the same size, with no back end: MB/s, the web
// process's growth and the worst bridge round trip while it ran.
async function engineLimit(app, webPid, idleWeb) {
  let peakWeb = idleWeb;
  const sampler = setInterval(() => (peakWeb = Math.max(peakWeb, rssKiB(webPid))), 100);
  await startRoundTrips(app);
  // Started in the page and polled: it outlasts one driver request.
  await app.eval((n) => {
    window.__engine = null;
    window.ostrelAutomation.engineLimit(n).then((r) => (window.__engine = r));
    return true;
  }, BYTES);
  const { ms } = await waitFor("the engine's run", () => app.eval(() => window.__engine), 1_800_000);
  const worstRt = (await stopRoundTrips(app)).worst;
  clearInterval(sampler);
  return { mbps: BYTES / MB / (ms / 1000), webGrowth: (peakWeb - idleWeb) / 1024, worstRt };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Each measurement `RUNS` times: the median, and the page's longest block over all of them; with
// Ctrl+C into a program whose end is watched, also the median time to that end (`gone`, a run
// whose program outlived the answer counting as the answer's time).
async function measured(app, once) {
  const times = [];
  const gones = [];
  let block = 0;
  for (let i = 0; i < RUNS; i++) {
    await startPageBlocks(app);
    const r = await once(i);
    times.push(r.ms);
    if (r.goneMs !== undefined) gones.push(r.goneMs ?? r.ms);
    block = Math.max(block, await stopPageBlocks(app));
  }
  const row = { median: median(times), times, block, ...(gones.length ? { gone: median(gones), gones } : {}) };
  const gone = gones.length ? `, program gone after ${gones.join("/")} ms` : "";
  console.log(`  (measured: ${times.join("/")} ms${gone}, longest block ${block} ms, load average ${load()})`);
  return row;
}

// The panels open now, by their tabs' close buttons: those shown first (a tab scrolled out of its
// strip is not clickable), then those each close brings forward.
async function closeAllPanels(app) {
  const open = () => app.eval(() => [...document.querySelectorAll(".dv-tab [data-panel-id]")].map((e) => e.getAttribute("data-panel-id")));
  await waitFor("every panel closed", async () => {
    for (const id of await open()) {
      try {
        await app.wd.click(await find(app, `[data-panel-id="${id}"] .dv-default-tab-action`));
      } catch {
        // Not shown now; a later pass closes it.
      }
    }
    return (await open()).length === 0;
  }, 60_000);
}

// Ctrl+C into `yes` running in the session `id` of `kind` (shown and given the focus by a real
// click), `RUNS` times: from the key to the program's end where its server runs (`gone`) and to
// the answer on screen.
async function ctrlCOnServer(app, x, id, kind) {
  await focusTerminal(x, id);
  return measured(app, async () => {
    const pid = await startYesOnServer(app, id, kind);
    await waitForFlood(app, id);
    return ctrlCAnswer(app, x, id, 180_000, pid);
  });
}

// Ctrl+C with one flooding SSH session, one flooding Telnet session, and 8 flooding sessions of
// all three kinds (five tabs of one group, one shown, and three panels split off beside them, one
// of each kind, each typed into in turn while all flood). Targets: the program gone <= 250 ms
// after the key, the answer on screen <= 1 s with 1 session, <= 2 s with 8.
async function remoteCtrlC(app, servers) {
  const x = xinput(app);
  const rows = [];
  await closeAllPanels(app);
  await chooseSplit(app, "within");
  for (const kind of servers.sshd.skip ? ["telnet"] : ["ssh", "telnet"]) {
    const id = await openSession(app, kind, servers);
    rows.push({ name: `ctrl+c, 1 flooding ${kind}`, target: 1000, goneTarget: 250, ...(await ctrlCOnServer(app, x, id, kind)) });
    await closeAllPanels(app);
  }
  const remote = servers.sshd.skip ? "telnet" : "ssh";
  const floods = [];
  for (const kind of ["local", remote, "telnet", "local", remote]) floods.push({ kind, id: await openSession(app, kind, servers) });
  const typed = [];
  for (const [kind, split] of [[remote, "right"], ["telnet", "below"], ["local", "below"]]) {
    await chooseSplit(app, split);
    typed.push({ kind, id: await openSession(app, kind, servers) });
  }
  try {
    for (const { kind, id } of [...floods, ...typed.slice(1)]) await writeTo(app, id, "yes\r", kind);
    for (const [i, { kind, id }] of typed.entries()) {
      // Each typed-into session floods while the others are measured; its own flood is started
      // by the measurement.
      if (i > 0) {
        await writeTo(app, id, "\x03", kind);
        await waitForPrompt(app, id);
      }
      const row = await ctrlCOnServer(app, x, id, kind);
      rows.push({ name: `ctrl+c, 8 flooding, ${kind}`, target: 2000, goneTarget: 250, ...row });
      await writeTo(app, id, "yes\r", kind);
    }
  } finally {
    for (const { kind, id } of [...floods, ...typed]) await writeTo(app, id, "\x03", kind).catch(() => {});
  }
  return rows;
}

// Ctrl+C to the echoed answer with 1 and with 8 flooding local shells (in the flooding shell that
// has the focus), and a key's echo in an idle panel while 8 others flood; real keys throughout.
// The 8 shells are tabs of one group (one shown, 7 hidden); the idle panel is split off beside
// them, so that one flooding panel is shown beside it.
async function interactivity(app) {
  const x = xinput(app);
  const rows = [];
  const loadBefore = load();
  await chooseSplit(app, "within");
  const shells = [await openLocalShell(app)];
  const ctrlC = async (id) => {
    await focusTerminal(x, id);
    return measured(app, async () => {
      startYes(app, id);
      await waitForFlood(app, id);
      return ctrlCAnswer(app, x, id);
    });
  };
  rows.push({ name: "ctrl+c, 1 flooding", target: 250, ...(await ctrlC(shells[0])) });
  while (shells.length < 8) shells.push(await openLocalShell(app));
  for (const id of shells.slice(0, -1)) await startYes(app, id);
  rows.push({ name: "ctrl+c, 8 flooding", target: 1000, ...(await ctrlC(shells[shells.length - 1])) });
  await startYes(app, shells[shells.length - 1]);
  await chooseSplit(app, "right");
  const idle = await openLocalShell(app);
  await focusTerminal(x, idle);
  await waitForFlood(app, shells[0]);
  rows.push({ name: "key echo, 8 flooding", target: 150, ...(await measured(app, (i) => keyEcho(app, x, idle, "qwz"[i]))) });
  for (const id of shells) await app.invoke("local_write", { id, dataB64: Buffer.from("\x03").toString("base64") });
  return { rows, loadBefore, loadAfter: load() };
}

const sshd = startSshd();
let telnetd = null;
let app = null;
try {
  telnetd = await startTelnetd();
  app = await startApp();
  const webPid = webProcessOf(app);
  const servers = { sshd, telnetd, trusted: false };
  // OSTREL_BENCH_TERMINAL_KINDS=telnet,local (say) floods those sessions only.
  const kinds = (process.env.OSTREL_BENCH_TERMINAL_KINDS ?? "ssh,telnet,local")
    .split(",")
    .filter((k) => !(k === "ssh" && sshd.skip));
  if (sshd.skip) console.log(`ssh row skipped: ${sshd.skip}`);
  let met = true;

  // The engine's own limit is measured right before and right after each of the session's
  // floods, with that session's terminal open, so both see the same page and the same load on the
  // machine; a single run of a few seconds varies by a quarter from one to the next, so each
  // session floods `RUNS` times and its row is the median of the ratios.
  const rows = [];
  const floodLoad = load();
  for (const kind of PARTS.includes("flood") ? kinds : []) {
    const id = await openSession(app, kind, servers);
    await sleep(1000);
    const idleWeb = rssKiB(webPid);
    const engines = [await engineLimit(app, webPid, idleWeb)];
    const floods = [];
    for (let i = 0; i < RUNS; i++) {
      floods.push(await flood(app, id, webPid, idleWeb, i));
      engines.push(await engineLimit(app, webPid, idleWeb));
    }
    const runs = floods.map((f, i) => ({ ...f, engineMbps: (engines[i].mbps + engines[i + 1].mbps) / 2 }));
    for (const r of runs) r.ratio = r.mbps / r.engineMbps;
    const median = [...runs].sort((a, b) => a.ratio - b.ratio)[Math.floor(runs.length / 2)];
    const most = (key) => Math.max(...runs.map((r) => r[key]));
    rows.push({
      kind,
      mbps: median.mbps,
      ratio: median.ratio,
      ratios: runs.map((r) => r.ratio.toFixed(2)),
      appGrowth: most("appGrowth"),
      webGrowth: most("webGrowth"),
      worstRt: most("worstRt"),
      lost: runs.reduce((n, r) => n + r.lost, 0),
      whole: runs.every((r) => r.whole),
      engine: {
        mbps: median.engineMbps,
        webGrowth: Math.max(...engines.map((e) => e.webGrowth)),
        worstRt: Math.max(...engines.map((e) => e.worstRt)),
      },
    });
    // The next session gets the whole window, as this one had.
    await app.wd.click(await find(app, `[data-panel-id="${id}"] .dv-default-tab-action`));
    await waitFor("the panel's removal", async () => !(await sessionIds(app)).includes(id));
  }

  if (rows.length) {
    console.log(
      `${(BYTES / MB).toFixed(1)} MB of Base64 lines per flood, ${RUNS} floods per session, the median ratio (load average ${floodLoad} before, ${load()} after)`,
    );
    console.log(
      "targets: 0 lost, ratio >= 0.90, app growth <= 64 MB, web growth <= the engine's own + 64 MB, worst round trip <= 250 ms",
    );
    const head = ["session", "MB/s", "engine", "ratio", "app +MB", "web +MB", "worst rt ms", "lost", "whole", "ratios"];
    const line = (cells) => cells.map((c, i) => (i ? String(c).padStart(12) : String(c).padEnd(8))).join("");
    console.log(line(head));
    for (const r of rows) {
      const ratio = r.ratio;
      met &&=
        r.lost === 0 &&
        r.whole &&
        ratio >= 0.9 &&
        r.appGrowth <= 64 &&
        r.webGrowth <= r.engine.webGrowth + 64 &&
        r.worstRt <= 250;
      console.log(
        line([
          r.kind,
          r.mbps.toFixed(1),
          r.engine.mbps.toFixed(1),
          ratio.toFixed(2),
          r.appGrowth.toFixed(1),
          r.webGrowth.toFixed(1),
          r.worstRt.toFixed(0),
          r.lost,
          r.whole,
          `  ${r.ratios.join("/")}`,
        ]),
      );
      // The engine's own runs beside it: their web process growth and worst round trip.
      console.log(line(["  engine", "", "", "", "", r.engine.webGrowth.toFixed(1), r.engine.worstRt.toFixed(0), "", ""]));
    }
  }

  // "ctrlc" alone runs the Ctrl+C rows over sshd and telnetd only.
  if (PARTS.includes("interactivity") || PARTS.includes("ctrlc")) {
    if (!hasXdotool()) throw new Error("the interactivity rows need xdotool (real keys)");
    const inter = PARTS.includes("interactivity") ? await interactivity(app) : { rows: [], loadBefore: load() };
    inter.rows.push(...(await remoteCtrlC(app, servers)));
    inter.loadAfter = load();
    console.log(`interactivity in the real window, median of ${RUNS} (load average ${inter.loadBefore} before, ${inter.loadAfter} after)`);
    console.log("targets: ctrl+c <= 250 ms with 1 flooding, <= 1000 ms with 8; key echo <= 150 ms; longest block <= 250 ms");
    console.log("targets over sshd and telnetd: the program gone <= 250 ms after ctrl+c, the answer <= 1000 ms with 1 session, <= 2000 ms with 8");
    const widths = [28, 12, 24, 16, 12, 20];
    const line = (cells) => cells.map((c, i) => (i ? String(c).padStart(widths[i]) : String(c).padEnd(widths[i]))).join("");
    console.log(line(["row", "median ms", "runs ms", "longest block", "gone ms", "gone runs ms"]));
    for (const r of inter.rows) {
      met &&= r.median <= r.target && r.block <= 250 && (r.goneTarget === undefined || r.gone <= r.goneTarget);
      console.log(line([r.name, r.median, r.times.join("/"), r.block, r.gone ?? "-", r.gones?.join("/") ?? "-"]));
    }
  }
  if (PARTS.includes("hostile")) {
    // OSTREL_BENCH_HOSTILE_KINDS=ssh,local (say) runs the kinds in that order: the first rows
    // in a fresh page also grow the heap that later rows reuse.
    const kinds = (process.env.OSTREL_BENCH_HOSTILE_KINDS ?? "local,ssh").split(",").filter((k) => !(k === "ssh" && sshd.skip));
    met = (await hostileRows(app, { kinds, openSession: (kind) => openSession(app, kind, servers), webPid })) && met;
  }
  console.log(met ? "every target met" : "a target was missed");
} finally {
  await app?.stop();
  telnetd?.stop();
  if (!sshd.skip) sshd.stop();
}
