// The Files panel as the user sees it in the real window: its text fields stay readable under
// every theme, a long folder opens at its top, and names keep the room in a narrow panel.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "node:test";
import { saveScreenshot } from "./lib/artifacts.mjs";
import { fileSetup } from "./lib/fileSetup.mjs";
import { click, ENTER, find, setField } from "./lib/page.mjs";
import { openFilesPanel } from "./lib/sessions.mjs";
import { waitFor as waitUntil } from "./lib/wait.mjs";
import { hasXdotool, NO_XDOTOOL, pointOf, xinput } from "./lib/xinput.mjs";

const waitFor = (what, fn) => waitUntil(what, fn, 20_000);
const F2 = "\uE032";
const ESCAPE = "\uE00C";

const setup = fileSetup();
let app;
let sshd;
let work;
const big = () => join(work, "big");
const inner = () => join(work, "big", "inner");

before(async () => {
  sshd = setup.sshd();
  work = setup.tempDir("ostrel-files-layout-");
  // Two folders of 1,000 files each, one inside the other.
  mkdirSync(inner(), { recursive: true });
  for (let i = 0; i < 1000; i++) {
    const n = String(i).padStart(4, "0");
    writeFileSync(join(big(), `f${n}-quarterly-report-final.txt`), "");
    writeFileSync(join(inner(), `g${n}-nightly-build-output.log`), "x");
  }
  if (sshd.skip) return;
  app = await setup.app();
  await openFilesPanel(app, sshd);
});

// Lists a folder in the local pane through its path field. The list draws only the rows in
// view: the folder is shown when the list's full height holds `rows` rows.
async function openLocalFolder(path, rows) {
  await setField(app, ".file-pane-local .file-pane-path input", path);
  await app.wd.sendKeys(await find(app, ".file-pane-local .file-pane-path input"), ENTER);
  await waitFor(path, () =>
    app.eval(
      (p, n) => {
        const pane = document.querySelector(".file-pane-local");
        const row = pane.querySelector(".file-row");
        const all = pane.querySelector(".file-rows");
        return pane.querySelector(".file-pane-path input").value === p && row && all.offsetHeight === n * row.offsetHeight;
      },
      path,
      rows,
    ),
  );
}

// The contrast of every text field of the Files panel: its text colour against the colours
// drawn behind it (its own background over its ancestors'), as the window computes them.
const fieldContrasts = () =>
  app.eval(() => {
    const parse = (c) => {
      const [r, g, b, a = 1] = c.match(/[\d.]+/g).map(Number);
      return [r, g, b, a];
    };
    const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
    const behind = (el) => {
      const layers = [];
      for (let e = el; e; e = e.parentElement) {
        const c = parse(getComputedStyle(e).backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] >= 1) break;
      }
      return layers.reduceRight((below, layer) => over(layer, below), [255, 255, 255, 1]);
    };
    const luminance = (rgb) => {
      const [r, g, b] = rgb.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    return [...document.querySelectorAll(".files-panel input")].map((el) => {
      const bg = behind(el);
      const fg = over(parse(getComputedStyle(el).color), bg);
      const [hi, lo] = [luminance(fg), luminance(bg)].sort((a, b) => b - a);
      return { field: el.getAttribute("aria-label"), ratio: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100 };
    });
  });

test("every text field of the Files panel stays readable under each of the twelve themes", async (t) => {
  if (sshd.skip) return t.skip(sshd.skip);
  await openLocalFolder(work, 2); // ".." and "big"
  const themes = await app.eval(() => document.querySelectorAll(".theme-option").length);
  assert.equal(themes, 0, "the theme menu starts closed");
  for (let i = 0; i < 12; i++) {
    await click(app, ".theme-toggle");
    const theme = await waitFor("the theme menu", () =>
      app.eval((n) => {
        const option = document.querySelectorAll(".theme-option")[n];
        return option && { name: option.textContent.trim(), background: option.querySelector(".theme-swatch span").style.background };
      }, i),
    );
    await click(app, `.theme-option:nth-of-type(${i + 1})`);
    await waitFor(`the ${theme.name} colours`, () =>
      app.eval((bg) => document.querySelector(".files-panel").style.background === bg, theme.background),
    );
    // The path fields, the new-folder field and a rename field, all open at once.
    await click(app, '.file-pane-local button[title="New folder"]');
    await click(app, ".file-pane-local .file-row:not(.file-row-updir)");
    await app.wd.sendKeys(await find(app, ".file-pane-local .file-list"), F2);
    await waitFor("the rename field", () => app.eval(() => !!document.querySelector(".file-rename-input")));
    // The fields' colours change over 0.12 s: measured once they have settled (a loaded
    // machine may read them halfway), and a field that never reaches the ratio fails.
    let contrasts = [];
    await waitUntil(`the ${theme.name} fields readable`, async () => {
      contrasts = await fieldContrasts();
      return contrasts.length === 4 && contrasts.every((c) => c.ratio >= 4.5);
    }, 3000).catch(() => {});
    assert.equal(contrasts.length, 4, JSON.stringify(contrasts));
    for (const c of contrasts) assert.ok(c.ratio >= 4.5, `${theme.name}: the ${c.field} field's contrast is ${c.ratio}:1`);
    if (theme.name === "GitHub Light") {
      await saveScreenshot(app, "files-panel-light-theme.png", await app.wd.elementScreenshot(await find(app, ".files-panel")));
    }
    await app.wd.sendKeys(await find(app, ".file-rename-input"), ESCAPE);
    await click(app, '.file-pane-local .file-pane-newfolder button[title="Cancel"]');
    await waitFor("the fields closed", () => app.eval(() => document.querySelectorAll(".files-panel input").length === 2));
  }
});

test("a folder opens at its top after the last one was scrolled down", async (t) => {
  if (sshd.skip || !hasXdotool()) return t.skip(sshd.skip ?? NO_XDOTOOL);
  await openLocalFolder(big(), 1002);
  const list = await app.eval(() => {
    const r = document.querySelector(".file-pane-local .file-list").getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  });
  const x = xinput(app);
  await x.moveTo(list);
  // The wheel turns until the list is well down (the page may still be drawing the long folder).
  await waitFor("the list scrolled down", async () => {
    x.run("click", "--repeat", 20, "--delay", 10, 5);
    return app.eval(() => document.querySelector(".file-pane-local .file-list").scrollTop > 1000);
  });

  await openLocalFolder(inner(), 1001);
  const shown = await app.eval(() => {
    const list = document.querySelector(".file-pane-local .file-list");
    const up = list.querySelector(".file-row-updir").getBoundingClientRect();
    return { scrollTop: list.scrollTop, upInView: up.top >= list.getBoundingClientRect().top };
  });
  assert.deepEqual(shown, { scrollTop: 0, upInView: true });
});

test("in a 204 px Files panel the names keep the room and the pane heads stay whole", async (t) => {
  if (sshd.skip || !hasXdotool()) return t.skip(sshd.skip ?? NO_XDOTOOL);
  // The sash between the terminal's group and the Files panel's, dragged by the X pointer.
  const sash = await app.eval(() => {
    const panel = document.querySelector(".files-panel").getBoundingClientRect();
    return { x: panel.left - 1, y: panel.top + panel.height / 2, target: innerWidth - 204 };
  });
  const x = xinput(app);
  await x.moveTo(sash);
  x.run("mousedown", 1);
  for (let i = 1; i <= 10; i++) await x.moveTo({ x: sash.x + ((sash.target - sash.x) * i) / 10, y: sash.y });
  x.run("mouseup", 1);
  // The pointer leaves the panel, so no row is hovered.
  await x.moveTo({ x: 5, y: 400 });
  const width = await waitFor("the narrow panel", async () => {
    const w = await app.eval(() => document.querySelector(".files-panel").getBoundingClientRect().width);
    return Math.abs(w - 204) <= 6 ? w : null;
  });

  const layout = await app.eval(() =>
    [...document.querySelectorAll(".file-pane")].map((pane) => {
      const rect = (e) => e.getBoundingClientRect();
      const head = pane.querySelector(".file-pane-head");
      const title = pane.querySelector(".file-pane-title");
      const tools = pane.querySelector(".file-pane-tools");
      const rows = [...pane.querySelectorAll(".file-row:not(.file-row-updir)")].slice(0, 8).map((row) => {
        const name = row.querySelector(".file-name");
        return {
          row: rect(row).width,
          name: rect(name).width,
          buttons: [...row.querySelectorAll("button")].map((b) => rect(b).width),
          tip: name.scrollWidth > name.clientWidth ? name.getAttribute("title") === row.dataset.name : true,
        };
      });
      return {
        side: pane.className,
        head: rect(head).height,
        overlap: rect(title).right > rect(tools).left + 0.5,
        toolsInside: rect(tools).right <= rect(pane).right + 0.5,
        rows,
      };
    }),
  );
  await saveScreenshot(app, "files-pane-204px.png", await app.wd.elementScreenshot(await find(app, ".files-panel")));
  await saveScreenshot(app, "files-pane-204px-window.png");
  for (const pane of layout) {
    assert.ok(pane.head <= 31, `${pane.side}: the head wraps (${pane.head} px) in a ${width} px panel`);
    assert.ok(!pane.overlap && pane.toolsInside, `${pane.side}: the head's title and buttons overlap`);
    assert.ok(pane.rows.length > 0, `${pane.side}: no rows`);
    for (const r of pane.rows) {
      assert.ok(r.name >= r.row / 2, `${pane.side}: a name ${r.name} px wide in a ${r.row} px row`);
      assert.deepEqual(r.buttons, [0, 0], `${pane.side}: hidden buttons take room`);
      assert.ok(r.tip, `${pane.side}: a cut name without its tool tip`);
    }
  }

  // A row under the pointer keeps the room for its name.
  await x.moveTo(await pointOf(app, ".file-pane-local .file-row:not(.file-row-updir)"));
  const hovered = await waitFor("a hovered row", () =>
    app.eval(() => {
      const row = document.querySelector(".file-pane-local .file-row:not(.file-row-updir):hover");
      return row && { row: row.getBoundingClientRect().width, name: row.querySelector(".file-name").getBoundingClientRect().width };
    }),
  );
  await saveScreenshot(app, "files-pane-204px-hovered.png", await app.wd.elementScreenshot(await find(app, ".files-panel")));
  assert.ok(hovered.name >= hovered.row / 2, `a hovered name ${hovered.name} px wide in a ${hovered.row} px row`);
});
