// The end-to-end harness: the real `ostrel` window under a private Xvfb, driven through
// WebKitWebDriver on a free port, with its own data directory. Everything it starts is stopped
// by pid.
//
//   import { startApp } from "./lib/harness.mjs";
//   const app = await startApp();                // window open, page loaded, bridge ready
//   await app.invoke("logs_dir", {});            // the answer, or throws InvokeError(text)
//   await app.call("nope", {});                  // {ok: false, error: "Command nope not found"}
//   await app.eval(async (a) => a + 1, 41);      // runs in the page, returns 42
//   await app.restart();                         // same data directory, new process
//   await app.stop();
import { spawn } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { homedir, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { killPid, startDisplay } from "./display.mjs";
import { WebDriver } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../../..");

export function appBinary() {
  const bin = process.env.OSTREL_APP || join(repo, "build/apps/desktop/ostrel");
  if (!existsSync(bin)) throw new Error(`the program is not built: ${bin} (set OSTREL_APP)`);
  return bin;
}

export class InvokeError extends Error {
  constructor(name, text) {
    super(`${name}: ${typeof text === "string" ? text : JSON.stringify(text)}`);
    this.text = text;
  }
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long `app.wd.find` waits for its element.
const FIND_WAIT_MS = 10_000;

// Running, and not a zombie waiting for its parent.
function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

// The pids of a process's children (Linux /proc).
export function childrenOf(pid) {
  const out = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const text = readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
      if (text) out.push(...text.split(/\s+/).map(Number));
    }
  } catch {
    // gone
  }
  return out;
}

// All the pids below a process: its children, theirs, and so on.
export const descendants = (pid) => childrenOf(pid).flatMap((k) => [k, ...descendants(k)]);

// A process's name, "" once it is gone.
export function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

// A process's resident memory in KiB, 0 once it is gone.
export function rssKiB(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+)/m)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// The pid of the app's web process (the page's engine); throws when there is none, so that its
// memory is never read as 0.
export function webProcessOf(app) {
  const pid = descendants(app.appPid).find((p) => comm(p).startsWith("WebKitWebProces"));
  if (pid === undefined) throw new Error(`no web process (WebKitWebProcess) under the program's pid ${app.appPid}: its memory cannot be measured`);
  return pid;
}

async function waitGone(pid, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (!alive(pid)) return true;
    await sleep(25);
  }
  return !alive(pid);
}

// How a page function is run: its source becomes part of the script (the page's policy forbids
// eval), its arguments travel as JSON, the result comes back as {ok, value|error}.
const asyncWrapper = (fn) => `
  const done = arguments[arguments.length - 1];
  const fn = (${fn});
  Promise.resolve().then(() => fn.apply(null, arguments[0])).then(
    (value) => done({ ok: true, value: value === undefined ? null : value }),
    (e) => done({ ok: false, error: typeof e === "string" ? e : String((e && e.stack) || e) }));`;

const CALL_SCRIPT = `
  const done = arguments[arguments.length - 1];
  window.ostrel.invoke(arguments[0], arguments[1]).then(
    (value) => done({ ok: true, value: value === undefined ? null : value }),
    (error) => done({ ok: false, error, isString: typeof error === "string" }));`;

export async function startApp(options = {}) {
  const app = new App(options);
  try {
    await app.start();
  } catch (e) {
    await app.stop();
    throw e;
  }
  return app;
}

export class App {
  constructor({ dataDir, env = {}, args = [], keepDataDir = false } = {}) {
    this.work = mkdtempSync(join(tmpdir(), "ostrel-e2e-"));
    this.dataDir = dataDir ?? join(this.work, "data");
    // The work folder (driver log, and the data directory unless one was given) goes at stop().
    this.removeWork = !keepDataDir || !!dataDir;
    this.extraEnv = env;
    this.args = args;
    this.logPath = join(this.work, "driver.log");
    this.display = null;
    this.driverProcess = null;
    this.appPid = null;
    this.wd = null;
  }

  log() {
    try {
      return readFileSync(this.logPath, "utf8");
    } catch {
      return "";
    }
  }

  async start() {
    this.display = await startDisplay();
    mkdirSync(this.dataDir, { recursive: true, mode: 0o700 });
    let lastError;
    for (let attempt = 0; attempt < 3; attempt++) {
      const port = await freePort();
      try {
        await this.startDriver(port);
        await this.openSession();
        return;
      } catch (e) {
        lastError = e;
        await this.stopDriver();
      }
    }
    throw new Error(`${lastError?.message}\n--- driver and app output ---\n${this.log().slice(-6000)}`);
  }

  async startDriver(port) {
    const env = {
      ...process.env,
      DISPLAY: this.display.display,
      OSTREL_DATA_DIR: this.dataDir,
      // The browser engine keeps the page's local storage under the user's XDG folders: each
      // app its own, kept across restart().
      XDG_DATA_HOME: join(this.work, "xdg-data"),
      XDG_CACHE_HOME: join(this.work, "xdg-cache"),
      // Mesa's shader cache stays where it was, shared and warm: engine processes that outlive
      // the window would still be writing it into the app's folder while that is removed.
      MESA_SHADER_CACHE_DIR: join(process.env.XDG_CACHE_HOME || join(homedir(), ".cache"), "mesa_shader_cache"),
      // Local shells run a plain /bin/sh: the login shell's start-up files (a .bashrc that runs
      // pyenv before each prompt, say) take many seconds on a busy machine.
      SHELL: "/bin/sh",
      ...this.extraEnv,
    };
    delete env.WAYLAND_DISPLAY;
    const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.driverProcess = driver;
    const record = (d) => {
      try {
        appendFileSync(this.logPath, d);
      } catch {
        // the work folder went with stop() while the driver still printed
      }
    };
    driver.stdout.on("data", record);
    driver.stderr.on("data", record);
    this.wd = new WebDriver(`http://127.0.0.1:${port}`);
    const end = Date.now() + 10_000;
    while (Date.now() < end) {
      if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended (${driver.exitCode})`);
      try {
        await this.wd.status();
        return;
      } catch {
        await sleep(50);
      }
    }
    throw new Error("WebKitWebDriver did not answer within 10 s");
  }

  async openSession() {
    await this.wd.newSession(
      {
        alwaysMatch: {
          browserName: "Ostrel",
          "webkitgtk:browserOptions": { binary: appBinary(), args: ["--automation", ...this.args] },
        },
      },
      60_000,
    );
    this.appPid = childrenOf(this.driverProcess.pid)[0] ?? null;
    // Looking up an element waits for it to appear (a page that re-renders on its own time).
    await this.wd.setTimeouts({ implicit: FIND_WAIT_MS });
    await this.waitForPage();
  }

  // Waits until the page has loaded, the page interface is present and the page has drawn its
  // first frame into #root (React renders after the load, later still on a busy machine).
  async waitForPage(timeoutMs = 20_000) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      try {
        const ready = "return document.readyState === 'complete' && !!window.ostrel && !!document.getElementById('root')?.firstElementChild;";
        if (await this.wd.execute(ready, [], 5_000)) return;
      } catch (e) {
        last = e;
      }
      await sleep(50);
    }
    throw new Error(`the page did not load within ${timeoutMs} ms${last ? `: ${last.message}` : ""}`);
  }

  // Calls a command through window.ostrel.invoke: {ok: true, value} or {ok: false, error}.
  async call(name, args = {}, timeoutMs = 30_000) {
    const result = await this.wd.executeAsync(CALL_SCRIPT, [name, args], timeoutMs + 5_000);
    return result;
  }

  // The command's answer; a rejection is thrown as InvokeError with the error text in `.text`.
  async invoke(name, args = {}, timeoutMs) {
    const result = await this.call(name, args, timeoutMs);
    if (!result.ok) throw new InvokeError(name, result.error);
    return result.value;
  }

  // The command's answer as the page received it, written to JSON text in the page: WebDriver's
  // own transfer of a result does not keep the order of an object's keys.
  async answerText(name, args = {}) {
    return this.eval(async (n, a) => JSON.stringify(await window.ostrel.invoke(n, a)), name, args);
  }

  // Runs a function in the page (it may be async); its arguments and result travel as JSON.
  async eval(fn, ...args) {
    const result = await this.wd.executeAsync(asyncWrapper(fn.toString()), [args]);
    if (!result.ok) throw new Error(`in the page: ${result.error}`);
    return result.value;
  }

  // Ends the program (as closing its window does) and starts it again on the same data directory.
  async restart() {
    await this.closeWindow();
    await this.openSession();
  }

  async closeWindow() {
    const pid = this.appPid;
    try {
      await this.wd?.deleteSession();
    } catch {
      // the driver may already have lost the app
    }
    // Closing the window ends the program on its own; it is killed only when it did not.
    this.exitedOnItsOwn = pid ? await waitGone(pid, 5_000) : null;
    if (pid && !this.exitedOnItsOwn) killPid(pid, "SIGKILL");
    this.appPid = null;
  }

  async stopDriver() {
    const driver = this.driverProcess;
    this.driverProcess = null;
    if (!driver) return;
    for (const child of childrenOf(driver.pid)) killPid(child, "SIGKILL");
    if (driver.exitCode === null) {
      killPid(driver.pid);
      if (!(await waitGone(driver.pid, 3_000))) killPid(driver.pid, "SIGKILL");
    }
  }

  async stop() {
    if (this.wd?.sessionId) await this.closeWindow();
    if (this.appPid) killPid(this.appPid, "SIGKILL");
    await this.stopDriver();
    this.display?.stop();
    this.display = null;
    if (process.env.OSTREL_E2E_KEEP) return;
    // Processes of the engine that outlive the window may still be writing to its cache folder.
    if (this.removeWork) rmSync(this.work, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}
