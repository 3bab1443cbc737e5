// Real X input for the faults that only real input shows (focus moved by a press, drags): the
// X server gets the pointer moves, clicks and keys through xdotool, as from a user's hands.
//
//   if (!hasXdotool()) return t.skip(NO_XDOTOOL);
//   const x = xinput(app);
//   await x.click(".dv-tab");          // the element's centre, left button
//   x.type("echo hi"); x.key("Return");
import { execFileSync, spawnSync } from "node:child_process";
import { sleep } from "./wait.mjs";

// Longer than GTK's double-click time (400 ms by default).
const DOUBLE_CLICK_GAP_MS = 600;

// A two-press delete takes a second press only this long after the first: a quicker one (a
// double-click) leaves it armed.
export const SECOND_PRESS_AFTER_MS = 500;

export const NO_XDOTOOL = "xdotool is not installed";
export const hasXdotool = () => spawnSync("xdotool", ["--version"]).status === 0;

// A point of the element in page coordinates: `at` picks it inside the element's box.
export const pointOf = (app, css, at = "centre") =>
  app.eval(
    (sel, where) => {
      const el = document.querySelector(sel);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      const y = r.y + Math.min(r.height / 2, 12);
      return where === "left" ? { x: Math.round(r.x + 30), y: Math.round(y) } : { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
    },
    css,
    at,
  );

export function xinput(app) {
  const run = (...args) =>
    execFileSync("xdotool", args.map(String), { env: { ...process.env, DISPLAY: app.display.display } });
  // Page coordinates to screen coordinates: the window's place on the screen.
  const screen = async ({ x, y }) => {
    const win = await app.wd.windowRect();
    return { x: Math.round(win.x + x), y: Math.round(win.y + y) };
  };
  const x = {
    run,
    async moveTo(point) {
      const s = await screen(point);
      run("mousemove", s.x, s.y);
    },
    // Moves to the element (its centre, or `at`) and clicks `button` (1 left, 3 right).
    async click(css, { button = 1, at = "centre" } = {}) {
      const point = await pointOf(app, css, at);
      if (!point) throw new Error(`no element ${css} to click`);
      await x.moveTo(point);
      run("click", button);
    },
    // A pause first: clicks at one place within the double-click time count on (3, 4…), and
    // only the second of a run is a double click.
    async doubleClick(css, { at = "centre" } = {}) {
      await sleep(DOUBLE_CLICK_GAP_MS);
      const point = await pointOf(app, css, at);
      if (!point) throw new Error(`no element ${css} to double-click`);
      await x.moveTo(point);
      run("click", "--repeat", 2, "--delay", 80, 1);
    },
    type: (text) => run("type", "--delay", 20, text),
    key: (...keys) => run("key", ...keys),
  };
  return x;
}
