// Text that can be read in every theme: every palette is chosen through the theme
// menu with the X pointer, and every visible text of the Files panel, the connection tree (as it
// is, hovered and selected), a dialog and the status bar is measured against what it is drawn
// on, for the common reading rule of 4.5:1.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { decodePng } from "./lib/png.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { openFilesPanel, quickConnectSsh, requireCommand } from "./lib/sessions.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, xinput } from "./lib/xinput.mjs";

const THEMES = [
  "Ostrel Dark",
  "Ostrel Light",
  "Solarized Dark",
  "Nord",
  "Dracula",
  "Monokai",
  "Gruvbox Dark",
  "Tokyo Night",
  "Catppuccin Mocha",
  "Everforest Dark",
  "GitHub Light",
  "High Contrast",
];
const SHOWN_THEME = "Solarized Dark";

const setup = fileSetup();
let app;
let sshd;
let dataDir;
let x;

before(async () => {
  dataDir = setup.tempDir("ostrel-contrast-e2e-");
  const nodes = [
    { id: "f1", kind: "folder", name: "Lab", parentId: null },
    { id: "c1", kind: "connection", name: "web-01", host: "10.0.4.17", port: 22, username: "root", protocol: "ssh", parentId: "f1" },
    { id: "c2", kind: "connection", name: "switch", host: "10.0.4.2", port: 23, protocol: "telnet", parentId: null },
  ];
  writeFileSync(join(dataDir, "connections.json"), JSON.stringify({ nodes }, null, 2));
  sshd = setup.sshd();
  if (!sshd.skip) {
    mkdirSync(join(sshd.home, "projects"), { recursive: true });
    writeFileSync(join(sshd.home, "notes.txt"), "x".repeat(12_345));
    writeFileSync(join(sshd.home, "build.log"), "y".repeat(2_000_000));
  }
  app = await setup.app({ dataDir });
  x = xinput(app);
  await requireCommand(app, "ssh_connect");
});

// Every visible text under `roots` whose colour, drawn as the screen draws it over the
// backgrounds behind it, stands out from them by less than `min`; and the Files panel's file
// icons under the 3:1 that the same rule asks of a picture that carries meaning.
// Colours are composed on a 1 x 1 canvas, so every colour syntax and alpha counts as drawn.
const lowContrast = (roots, min) =>
  app.eval(
    (rootList, minimum) => {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 1;
      const ctx = canvas.getContext("2d", { willReadFrequently: true });
      const pixel = () => [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)];
      const lum = (rgb) => {
        const c = rgb.map((v) => {
          const s = v / 255;
          return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
      };
      const ratio = (a, b) => {
        const [hi, lo] = [lum(a), lum(b)].sort((p, q) => q - p);
        return (hi + 0.05) / (lo + 0.05);
      };
      const paint = (color, alpha = 1) => {
        ctx.globalAlpha = alpha;
        ctx.fillStyle = color;
        ctx.fillRect(0, 0, 1, 1);
        ctx.globalAlpha = 1;
      };
      // The backgrounds from the page down to the element, each painted over the last.
      const background = (el) => {
        const chain = [];
        for (let e = el; e; e = e.parentElement) chain.unshift(e);
        ctx.clearRect(0, 0, 1, 1);
        paint("#ffffff");
        for (const e of chain) {
          const s = getComputedStyle(e);
          paint(s.backgroundColor);
          const layer = s.backgroundImage.match(/rgba?\([^)]*\)|#[0-9a-f]{3,8}/i);
          if (layer) paint(layer[0]);
        }
        return pixel();
      };
      const opacity = (el) => {
        let o = 1;
        for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
        return o;
      };
      const shown = (el) => {
        const r = el.getBoundingClientRect();
        const s = getComputedStyle(el);
        return r.width > 0 && r.height > 0 && s.visibility === "visible" && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
      };
      const bad = [];
      const check = (el, color, what, least = minimum) => {
        const bg = background(el);
        paint(color, opacity(el));
        const fg = pixel();
        const r = ratio(fg, bg);
        if (r < least) bad.push({ what, cls: String(el.className?.baseVal ?? el.className), ratio: Math.round(r * 100) / 100, fg, bg });
      };
      let count = 0;
      for (const sel of rootList) {
        for (const root of document.querySelectorAll(sel)) {
          for (const el of [root, ...root.querySelectorAll("*")]) {
            if (el.closest(".xterm") || el.closest(":disabled") || !shown(el)) continue;
            const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
            if (own) {
              count++;
              check(el, getComputedStyle(el).color, el.textContent.trim().slice(0, 40));
            }
            const typed = (el.tagName === "INPUT" && !["checkbox", "radio"].includes(el.type)) || el.tagName === "TEXTAREA";
            if (typed && el.value !== "") {
              count++;
              check(el, getComputedStyle(el).color, `field "${el.value.slice(0, 40)}"`);
            }
            if (typed && el.placeholder && el.value === "") {
              count++;
              check(el, getComputedStyle(el, "::placeholder").color, `placeholder "${el.placeholder}"`);
            }
            if (el.matches("svg.file-icon")) {
              count++;
              check(el, getComputedStyle(el).color, "file icon", 3);
            }
          }
        }
      }
      return { count, bad };
    },
    roots,
    min,
  );

// Read once the colours have settled: on a loaded machine a colour transition may still run after
// the pause below. A text that never reaches 4.5:1 within 3 s still fails.
const assertReadable = async (roots, state, theme) => {
  let last;
  await waitFor(`${theme}, ${state}: every text readable`, async () => {
    last = await lowContrast(roots, 4.5);
    return last.count > 0 && last.bad.length === 0;
  }, 3000).catch(() => {});
  const { count, bad } = last;
  assert.ok(count > 0, `${theme}, ${state}: no text found in ${roots.join(", ")}`);
  const list = bad.map((b) => `${b.what} (.${b.cls}) ${b.ratio}:1, rgb(${b.fg}) on rgb(${b.bg})`);
  assert.deepEqual(list, [], `${theme}, ${state}: text under 4.5:1`);
};

// The X pointer over the element; a short pause lets the colour transitions end.
const settle = () => sleep(250);

async function chooseTheme(name) {
  await x.click(".theme-toggle");
  await waitFor("the theme menu", () => app.eval(() => !!document.querySelector(".theme-menu")));
  const index = THEMES.indexOf(name) + 1;
  await x.click(`.theme-menu .theme-option:nth-child(${index})`);
  await waitFor(`${name} chosen`, () => app.eval(() => !document.querySelector(".theme-menu")));
}

test("every text of the Files panel, the tree, a dialog and the status bar reads at 4.5:1 in all twelve themes", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!hasXdotool()) return t.skip(NO_XDOTOOL);
  await openFilesPanel(app, sshd);
  await waitFor("the remote files listed", () =>
    app.eval(() => [...document.querySelectorAll(".files-panel .file-name")].some((e) => e.textContent === "notes.txt")),
  );
  // The folder open: its connection shows its address.
  if (!(await app.eval(() => !!document.querySelector('.tree-row[data-node-id="c1"]')))) await x.click('.tree-row[data-node-id="f1"]');
  await waitFor("the connection inside the folder", () => app.eval(() => !!document.querySelector('.tree-row[data-node-id="c1"]')));

  for (const theme of THEMES) {
    await chooseTheme(theme);
    await x.moveTo({ x: 1, y: 1 });
    await settle();
    await assertReadable([".files-panel", ".sidebar", ".statusbar"], "as shown", theme);
    const shot = theme === SHOWN_THEME ? (name) => saveScreenshot(app, `contrast-solarized-dark-${name}.png`) : async () => {};
    await shot("shown");

    // Hovered rows: a connection of the tree and a file.
    await x.click('.tree-row[data-node-id="c2"]', { at: "left" });
    await x.moveTo(await app.eval(() => {
      const r = document.querySelector('.tree-row[data-node-id="c1"]').getBoundingClientRect();
      return { x: Math.round(r.x + 30), y: Math.round(r.y + r.height / 2) };
    }));
    await settle();
    await assertReadable(['.tree-row[data-node-id="c1"]', '.tree-row[data-node-id="c2"]'], "tree row hovered, another selected", theme);
    const marked = await app.eval(() => {
      const row = [...document.querySelectorAll(".files-panel .file-row")].find((r) => r.querySelector(".file-name")?.textContent === "notes.txt");
      row?.setAttribute("data-e2e-row", "1");
      return !!row;
    });
    assert.ok(marked, "notes.txt has a row");
    const fileCss = '.files-panel .file-row[data-e2e-row="1"]';
    await x.click(fileCss, { at: "left" }); // selected, and hovered
    await settle();
    await assertReadable([".files-panel"], "file row selected and hovered", theme);
    await shot("selected-hovered");
    await x.moveTo({ x: 1, y: 1 });
    await settle();
    await assertReadable([".files-panel", ".sidebar"], "rows selected", theme);

    // A dialog.
    await x.click(".topbar button[title='About Ostrel']");
    await waitFor("the About dialog", () => app.eval(() => !!document.querySelector(".modal-about")));
    await settle();
    await assertReadable([".modal"], "About dialog", theme);
    await shot("dialog");
    x.key("Return");
    await waitFor("About to close", () => app.eval(() => !document.querySelector(".modal-about")));
  }
});

// The contrast of two sRGB colours, by the common reading rule's formula.
function contrastRatio(a, b) {
  const lum = (c) =>
    c
      .map((v) => {
        const s = v / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      })
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [hi, lo] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
}

// The error chip over a workspace full of tabs: it covers no tab and no panel (it takes a row of the
// top bar), and on the screen its text stands out from its own opaque surface at 4.5:1.
test("the error chip covers no tab and its text reads at 4.5:1 on the screen", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  if (!(await app.eval(() => !!document.querySelector(".dv-tab")))) await openFilesPanel(app, sshd);
  await chooseTheme("Ostrel Dark");
  // A connect that fails at once: nothing listens on port 9 of this machine.
  await quickConnectSsh(app, { ...sshd, port: 9 });
  const text = await waitFor("the error chip", () => app.eval(() => document.querySelector(".error-chip")?.textContent ?? null));
  assert.match(text, /^connection failed: /);
  await x.moveTo({ x: 1, y: 1 });
  await settle();
  const covered = await app.eval(() => {
    const c = document.querySelector(".error-chip").getBoundingClientRect();
    const hits = (r) => r.left < c.right && c.left < r.right && r.top < c.bottom && c.top < r.bottom;
    return [...document.querySelectorAll(".main, .dv-tab, .topbar button, .topbar input, .topbar select")]
      .filter((e) => hits(e.getBoundingClientRect()))
      .map((e) => e.className);
  });
  assert.deepEqual(covered, [], "the chip lies over nothing");
  await assertReadable([".error-chip"], "error chip", "Ostrel Dark");

  // The chip as the screen shows it: its surface (the colour most of its pixels have) and the
  // pixel of its text that stands out most from it.
  const box = await app.eval(() => {
    const r = document.querySelector(".error-chip").getBoundingClientRect();
    return { x: Math.ceil(r.x) + 1, y: Math.ceil(r.y) + 1, w: Math.floor(r.width) - 2, h: Math.floor(r.height) - 2, scale: devicePixelRatio };
  });
  const shot = decodePng(await app.wd.screenshot());
  const counts = new Map();
  for (let y = box.y; y < box.y + box.h; y++) {
    for (let x0 = box.x; x0 < box.x + box.w; x0++) {
      const key = shot.pixel(Math.round(x0 * box.scale), Math.round(y * box.scale)).join(",");
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
  }
  const rgb = (key) => key.split(",").map(Number);
  const surface = rgb([...counts].sort((a, b) => b[1] - a[1])[0][0]);
  const best = Math.max(...[...counts.keys()].map((key) => contrastRatio(surface, rgb(key))));
  const seen = { surface, best: Math.round(best * 100) / 100 };
  assert.ok(seen.best >= 4.5, `the chip's text stands out at ${seen.best}:1 from its surface rgb(${seen.surface})`);
  await saveScreenshot(app, "contrast-error-chip.png");
  await x.click(".error-chip");
  await waitFor("the chip dismissed", () => app.eval(() => !document.querySelector(".error-chip")));
});
