// Real pointer input through the X server (xdotool), for what WebDriver's synthetic pointer does
// not do the way a user's does: drags, wheel scrolls, clicks at a point of the window.
import { execFileSync, spawnSync } from "node:child_process";

export const hasXdotool = () => spawnSync("xdotool", ["--version"]).status === 0;

// Runs xdotool on the app's display.
export function xdo(app, ...args) {
  execFileSync("xdotool", args.map(String), { env: { ...process.env, DISPLAY: app.display.display } });
}

// The screen point of a point of the page (the window has no decorations under Xvfb).
export async function screenPoint(app, { x, y }) {
  const win = await app.wd.windowRect();
  return { x: Math.round(win.x + x), y: Math.round(win.y + y) };
}

// The centre of the first element that matches `css`, in page coordinates, or null.
export const centreOf = (app, css) =>
  app.eval((sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  }, css);

// Moves the pointer to a point of the page and clicks there.
export async function clickAt(app, point) {
  const p = await screenPoint(app, point);
  xdo(app, "mousemove", p.x, p.y);
  xdo(app, "click", 1);
}
