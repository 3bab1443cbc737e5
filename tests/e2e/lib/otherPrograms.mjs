// Other programs on the test's X display, as the user's other windows: one that holds the primary
// selection (text the user selected there, which a middle click pastes), and one that takes the
// keyboard for a moment (a screenshot tool's or a desktop's shortcut does), so that a key let go
// meanwhile is released to it, never to the window.
//
//   if (!hasXclip()) return t.skip(NO_XCLIP);
//   const owner = await ownPrimary(app, "PRIMTEXT");   // until owner.stop(), by its pid
//   await whileKeyboardTaken(app, () => x.run("keyup", "Return"));
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { killPid } from "./display.mjs";
import { waitFor } from "./wait.mjs";

const here = dirname(fileURLToPath(import.meta.url));

export const NO_XCLIP = "xclip is not installed";
export const hasXclip = () => spawnSync("xclip", ["-version"]).status === 0;

const displayEnv = (app) => ({ ...process.env, DISPLAY: app.display.display });

/** The primary selection's text, as another program reads it. */
export const primaryText = (app) =>
  execFileSync("xclip", ["-o", "-selection", "primary"], { env: displayEnv(app), encoding: "utf8", timeout: 5000, stdio: ["ignore", "pipe", "ignore"] });

/** xclip holds `text` as the primary selection until `stop()` (or another program takes it). */
export async function ownPrimary(app, text) {
  const owner = spawn("xclip", ["-quiet", "-selection", "primary"], { env: displayEnv(app), stdio: ["pipe", "ignore", "ignore"] });
  owner.stdin.end(text);
  await waitFor("xclip holding the primary selection", () => {
    try {
      return primaryText(app) === text;
    } catch {
      return false;
    }
  });
  return { pid: owner.pid, stop: () => killPid(owner.pid) };
}

/**
 * Runs `fn` while another program holds the keyboard (an X keyboard grab on the root window):
 * the keys let go meanwhile go to it. The window keeps its focus.
 */
export async function whileKeyboardTaken(app, fn) {
  const grab = spawn("python3", [join(here, "grab_keyboard.py")], { env: displayEnv(app), stdio: ["pipe", "pipe", "inherit"] });
  let said = "";
  grab.stdout.on("data", (d) => (said += d));
  const gone = new Promise((resolve) => grab.on("exit", resolve));
  try {
    await waitFor("the keyboard taken by another program", () => {
      if (said.startsWith("refused")) throw new Error(`the keyboard grab was refused: ${said}`);
      return said.startsWith("grabbed");
    }, 10_000);
    await fn();
  } finally {
    grab.stdin.end();
    const timer = setTimeout(() => killPid(grab.pid), 5000);
    await gone;
    clearTimeout(timer);
  }
}
