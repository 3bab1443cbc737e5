// Terminal output under a flood, in the real window against a real sshd: the flooding session
// slows down, the window and the other sessions do not, and no byte is lost; Ctrl+C answers
// while shells flood; output that came before an early close is kept; and a local shell's jobs
// end with its panel.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { fileSetup } from "./lib/fileSetup.mjs";
import {
  chooseSplit,
  ctrlCAnswer,
  focusTerminal,
  openLocalShell,
  startYesOnServer,
  startYes,
  waitForFlood,
  writeTo,
} from "./lib/floods.mjs";
import { hasXdotool, NO_XDOTOOL, pointOf, xinput } from "./lib/xinput.mjs";
import { CONTROL, find } from "./lib/page.mjs";
import {
  chooseProtocol,
  newSessionAfter,
  quickConnectSsh,
  quickConnectTelnet,
  requireCommand,
  sessionIds,
  trustNewHostKey,
  typeLine,
  waitForPrompt,
  waitForText,
} from "./lib/sessions.mjs";
import { startRoundTrips, stopRoundTrips, terminalTail } from "./lib/roundTrips.mjs";
import { waitFor } from "./lib/wait.mjs";

// 75,000,000 random bytes as Base64: 100,000,000 characters in lines of 60 (narrower than the
// split terminal), the last one 40 long.
const FLOOD_BYTES = 75_000_000;
const LAST_LINE = Math.ceil((FLOOD_BYTES * 4) / 3) % 60;

const setup = fileSetup();
let app;
let sshd;
let telnetd;

before(async () => {
  sshd = setup.sshd();
  telnetd = await setup.telnetd();
  app = await setup.app();
  await requireCommand(app, "ssh_connect");
  await requireCommand(app, "local_connect");
});

const tail = (id, lines) => terminalTail(app, id, lines);

const openLocal = () => openLocalShell(app);

test("a 100 MB flood through SSH ends with its marker, loses nothing and holds up nothing else", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  const local = await openLocal();
  const known = await sessionIds(app);
  await chooseProtocol(app, "ssh");
  await quickConnectSsh(app, sshd);
  await trustNewHostKey(app);
  const ssh = await newSessionAfter(app, known);
  await waitForPrompt(app, ssh);

  // The marker is computed, so the echoed command line never matches it; the sleep keeps the
  // prompt from following it.
  await typeLine(app, ssh, `head -c ${FLOOD_BYTES} /dev/urandom | base64 -w 60; printf 'FLOOD-%s-DONE' $((6*7)); sleep 600`);
  await waitFor("the flood on screen", async () => (await tail(ssh, 3)).some((l) => /^[A-Za-z0-9+/]{60}$/.test(l)));

  // While it runs: the bridge answers, and the other session echoes a line typed into it.
  await startRoundTrips(app);
  const typedAt = Date.now();
  await typeLine(app, local, "echo side-$((6*7))");
  await waitForText(app, local, /^side-42$/m, "the other session's echo");
  const echoMs = Date.now() - typedAt;
  assert.ok(!(await tail(ssh, 1))[0].includes("FLOOD-42-DONE"), "the flood was still running at the echo");
  // Loose bounds for a loaded machine; unbounded output held these up for many seconds.
  assert.ok(echoMs < 10_000, `the other session echoed after ${echoMs} ms`);

  const last = await waitFor("the end marker", async () => {
    const lines = await tail(ssh, 3);
    return lines[lines.length - 1] === "FLOOD-42-DONE" ? lines : null;
  }, 300_000);
  const rt = await stopRoundTrips(app);
  assert.ok(rt.count > 0 && rt.worst < 5000, `the worst bridge round trip took ${Math.round(rt.worst)} ms`);
  assert.equal(last[1].length, LAST_LINE, `the last Base64 line is whole: ${JSON.stringify(last[1])}`);
  assert.match(last[0], /^[A-Za-z0-9+/]{60}$/);
  assert.doesNotMatch(app.log(), /write data discarded/, "xterm.js dropped output");

  // Ctrl+C reaches the remote program: the sleep ends and the prompt comes back.
  await app.wd.sendKeys(await find(app, `[data-session-id="${ssh}"] textarea`), `${CONTROL}c`);
  await waitForPrompt(app, ssh);
});

// A process that is gone, or a zombie left for its new parent to reap.
function ended(pid) {
  if (!existsSync(`/proc/${pid}`)) return true;
  try {
    return /^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, "utf8"));
  } catch {
    return true;
  }
}

test("a local shell's background job ends when its panel is closed", async () => {
  const id = await openLocal();
  await typeLine(app, id, "sleep 600 & echo JOB=$((0+$!))");
  const text = await waitForText(app, id, /^JOB=(\d+)$/m, "the job's pid");
  const pid = Number(text.match(/^JOB=(\d+)$/m)[1]);
  assert.ok(pid > 1 && !ended(pid), "the job runs");
  await app.wd.click(await find(app, `[data-panel-id="${id}"] .dv-default-tab-action`));
  await waitFor("the panel's removal", async () => !(await sessionIds(app)).includes(id));
  await waitFor(`the end of job ${pid}`, () => ended(pid));
});

test("Ctrl+C typed into one of 8 flooding local shells is answered within moments", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const x = xinput(app);
  // Tabs of one group: the shell typed into is shown, the others flood behind it.
  await chooseSplit(app, "within");
  const shells = [];
  for (let i = 0; i < 8; i++) shells.push(await openLocal());
  await chooseSplit(app, "right");
  const typed = shells[shells.length - 1];
  try {
    for (const id of shells) await startYes(app, id);
    await focusTerminal(x, typed);
    await waitForFlood(app, typed);
    // A fault bound far above what the benchmark holds it to: without a bound on the output the
    // user waits behind, this took many seconds.
    const { ms } = await ctrlCAnswer(app, x, typed, 60_000);
    assert.ok(ms < 5000, `the answer after Ctrl+C came after ${ms} ms`);
  } finally {
    for (const id of shells) await writeTo(app, id, "\x03");
  }
});

// An SSH session to the test sshd by quick connect, its host key trusted when it is asked about.
async function openSsh() {
  const known = await sessionIds(app);
  await chooseProtocol(app, "ssh");
  await quickConnectSsh(app, sshd);
  const asked = await waitFor("the session or the new-key dialog", async () =>
    (await app.eval(() => !!document.querySelector(".modal.modal-hostkey"))) ? "key" : (await sessionIds(app)).find((id) => !known.includes(id)),
  );
  if (asked === "key") await trustNewHostKey(app);
  const id = await newSessionAfter(app, known);
  await waitForPrompt(app, id);
  return id;
}

async function openTelnet() {
  const known = await sessionIds(app);
  await quickConnectTelnet(app, telnetd.port);
  const id = await newSessionAfter(app, known);
  await waitForPrompt(app, id);
  return id;
}

test("Ctrl+C typed into a flooding SSH or Telnet session among flooding shells stops the program on the server at once", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  if (sshd.skip) return t.skip(sshd.skip);
  const x = xinput(app);
  // All flooding: six local shells and a Telnet session, tabs of one group (the Telnet one shown),
  // and an SSH session split off beside them.
  await chooseSplit(app, "within");
  const shells = [];
  for (let i = 0; i < 6; i++) shells.push(await openLocal());
  const telnet = await openTelnet();
  await chooseSplit(app, "right");
  const remote = { ssh: await openSsh(), telnet };
  try {
    for (const id of shells) await startYes(app, id);
    const programs = {};
    for (const [kind, id] of Object.entries(remote)) programs[kind] = await startYesOnServer(app, id, kind);
    for (const [kind, id] of Object.entries(remote)) {
      await focusTerminal(x, id);
      await waitForFlood(app, id, 3000);
      const { ms, goneMs } = await ctrlCAnswer(app, x, id, 60_000, programs[kind]);
      t.diagnostic(`${kind}: the program ended ${goneMs} ms after Ctrl+C, the answer came after ${ms} ms`);
      // Fault bounds far above the benchmark's: a key queued behind the session's output left
      // the program running for seconds to minutes.
      assert.ok(goneMs !== null && goneMs < 3000, `${kind}: the program on the server ended ${goneMs} ms after Ctrl+C`);
      assert.ok(ms < 10_000, `${kind}: the answer after Ctrl+C came after ${ms} ms`);
    }
  } finally {
    for (const id of shells) await writeTo(app, id, "\x03");
    for (const [kind, id] of Object.entries(remote)) await writeTo(app, id, "\x03", kind).catch(() => {});
  }
});

// A flood of numbered lines is parsed in part (what the lines after it push out of the scrollback
// is skipped): in every session kind the terminal must end holding the flood's last lines, every
// one in order, as a terminal given every line would.
test("after a flood of numbered lines the scrollback holds its last lines, in order, in every session kind", async (t) => {
  const LAST = 400_000;
  const opens = { local: openLocal, telnet: openTelnet, ...(sshd.skip ? {} : { ssh: openSsh }) };
  // Plain lines, and lines in a colour each that is reset at their end.
  const floods = {
    plain: `seq 1 ${LAST}`,
    coloured: `seq 1 ${LAST} | awk '{ printf "\\033[3%dm%d\\033[0m\\n", $1 % 8, $1 }'`,
  };
  for (const [kind, open] of Object.entries(opens)) {
    const id = await open();
    for (const [look, command] of Object.entries(floods)) {
      await typeLine(app, id, `${command}; echo SEQ-$((6*7))-${look}`);
      await waitFor(`${kind}, ${look}: the end of the flood`, async () => (await tail(id, 6)).some((l) => l === `SEQ-42-${look}`), 120_000).catch(async (e) => {
        throw new Error(`${e.message}; the terminal ends ${JSON.stringify(await tail(id, 4))}`);
      });
      const { lines, rows } = await app.eval((sid) => {
        const text = window.ostrelAutomation.terminalText(sid);
        return { lines: text.split("\n"), rows: window.ostrelAutomation.terminalSize(sid).rows };
      }, id);
      const end = lines.lastIndexOf(String(LAST));
      assert.ok(end >= 0, `${kind}, ${look}: the flood's last line is there`);
      // From the top of the scrollback down to the flood's last line.
      const numbers = lines.slice(0, end + 1);
      const first = Number(numbers[0]);
      t.diagnostic(`${kind}, ${look}: ${numbers.length} numbered lines kept, from ${first}`);
      assert.ok(numbers.length >= 10_000 + rows - 3, `${kind}, ${look}: the scrollback is full (${numbers.length} lines)`);
      const wrong = numbers.findIndex((l, i) => l !== String(first + i));
      assert.equal(wrong, -1, `${kind}, ${look}: line ${wrong} of the scrollback is ${JSON.stringify(numbers[wrong])}, not ${first + wrong}`);
    }
  }
});

// A terminal's scroll bar catches up with the output once per frame rather than after every line
// that grows the scrollback: the view must still follow the output to its end, also after the
// user has scrolled back and returned, and the wheel and keys must scroll from where the view is,
// a few lines or a page, not from where the bar was left.
test("while the scrollback grows the view follows the output, and the wheel and Shift+Page Up scroll from where it is", async (t) => {
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  const x = xinput(app);
  const id = await openLocal();
  await focusTerminal(x, id);
  const view = () => app.eval((sid) => window.ostrelAutomation.terminalView(sid), id);
  const { rows } = await app.eval((sid) => window.ostrelAutomation.terminalSize(sid), id);
  const atEnd = (what) =>
    waitFor(`${what}: the view at the end, its scroll bar at the bottom`, async () => {
      const v = await view();
      return v.top === v.base && v.sliderEnd !== null && v.sliderEnd > 0.99 ? v : null;
    });
  for (const [round, last] of [["first", 300], ["second", 6000]]) {
    await typeLine(app, id, `seq 1 ${last}; echo SCROLL-$((6*7))-${round}`);
    await waitFor(`${round}: the end of the output`, async () => (await tail(id, 6)).includes(`SCROLL-42-${round}`));
    const end = await atEnd(round);
    // Three notches of the wheel up.
    await x.moveTo(await pointOf(app, `[data-session-id="${id}"] .terminal-host`));
    x.run("click", "--repeat", 3, "--delay", 60, 4);
    const wheeled = await waitFor(`${round}: the view moved by the wheel`, async () => {
      const v = await view();
      return v.top < end.top ? v : null;
    });
    t.diagnostic(`${round}: the wheel moved the view ${end.top - wheeled.top} lines up, to "${wheeled.firstLine}"`);
    assert.ok(end.top - wheeled.top <= 3 * rows, `${round}: three notches moved the view ${end.top - wheeled.top} lines`);
    assert.ok(Number(wheeled.firstLine) > last - 10 * rows, `${round}: the view shows line ${wheeled.firstLine}`);
    x.key("shift+Prior");
    const paged = await waitFor(`${round}: the view moved by Shift+Page Up`, async () => {
      const v = await view();
      return v.top < wheeled.top ? v : null;
    });
    assert.ok(wheeled.top - paged.top <= rows, `${round}: Shift+Page Up moved the view ${wheeled.top - paged.top} lines`);
    // A key brings the view back to the end; the next round's output follows from there.
    x.type("#");
    await atEnd(`${round}, after a key`);
    await writeTo(app, id, "\x15");
  }
});

// Whether the program's end of a connection to `port` holds bytes it has not read yet.
function unreadFrom(port) {
  const out = execFileSync("ss", ["-tnH", "state", "established", "dst", `127.0.0.1:${port}`], { encoding: "utf8" });
  return out.split("\n").some((l) => Number(l.trim().split(/\s+/)[0]) > 0);
}

test("an SSH session closed before its first input or resize keeps what the server had sent, on the page and in its log", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  const profile = join(sshd.home, ".bash_profile");
  const printed = join(sshd.home, ".printed");
  writeFileSync(profile, `echo EARLY-$((6*7))-OUT; : > ${printed}\n`);
  try {
    const answer = await app.invoke("ssh_connect", {
      opts: {
        host: "127.0.0.1",
        port: sshd.port,
        username: sshd.user,
        password: sshd.password,
        acceptFingerprint: sshd.hostKeyFingerprint,
        log: true,
        cols: 80,
        rows: 24,
      },
    });
    assert.equal(answer.status, "connected");
    const id = answer.sessionId;
    // What the page gets, as a panel that adopts the held output would.
    await app.eval(async (sid) => {
      const got = (window.__early = { text: "", closed: null });
      const decoder = new TextDecoder();
      await window.ostrel.listen(`ssh-data-${sid}`, (e) => void (got.text += decoder.decode(e.payload, { stream: true })));
      await window.ostrel.listen(`ssh-closed-${sid}`, (e) => void (got.closed = e.payload));
      return true;
    }, id);
    await waitFor("the shell's output", () => existsSync(printed));
    // On its way to the program; the bytes may also have come in with the answer to the shell's
    // start, so their arrival is not required.
    await waitFor("the output at the program's socket", () => unreadFrom(sshd.port), 3000).catch(() => {});
    await app.invoke("ssh_disconnect", { id });
    const got = await waitFor("the closed event", () => app.eval(() => (window.__early.closed ? window.__early : null)));
    assert.match(got.text, /EARLY-42-OUT/);
    assert.equal(got.closed, "closed by user");
    const log = await waitFor("the log's close line", () => {
      const text = readFileSync(answer.logFile, "utf8");
      return text.includes("closed by user") ? text : null;
    });
    assert.match(log, /EARLY-42-OUT/);
    assert.ok(log.indexOf("EARLY-42-OUT") < log.indexOf("closed by user"), "the output comes before the close line");
  } finally {
    rmSync(profile, { force: true });
    rmSync(printed, { force: true });
  }
});
