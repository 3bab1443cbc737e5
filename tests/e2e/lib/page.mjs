// Driving the page's controls the way a user does: through WebDriver's real clicks and keys,
// found by CSS selector.
import assert from "node:assert/strict";

// WebDriver's key codes.
export const ENTER = "\uE007";
export const CONTROL = "\uE009";
// Releases the modifier keys held by a key sequence.
export const RELEASE = "\uE000";
export const BACKSPACE = "\uE003";

export const find = (app, css) => app.wd.find(css);

export async function click(app, css) {
  await app.wd.click(await find(app, css));
}

// Empties the field and types `value` into it, all through the keyboard as a user does
// (select all, delete, type). WebDriver's own clear sets the value from a script, which a
// React field does not take for an edit: the next render puts the old text back.
export async function setField(app, css, value) {
  const el = await find(app, css);
  // WebKitWebDriver drops what follows a release in the same sequence: two sequences.
  await app.wd.sendKeys(el, CONTROL + "a" + RELEASE);
  await app.wd.sendKeys(el, BACKSPACE + value);
}

// Clicks the first button (inside `scope`) whose trimmed text is `text`; fails when there is none.
export async function clickButton(app, text, scope = "body") {
  const found = await app.eval(
    (t, s) => {
      const b = [...document.querySelectorAll(`${s} button`)].find((x) => x.textContent.trim() === t);
      if (!b) return false;
      document.querySelectorAll("[data-e2e-target]").forEach((e) => e.removeAttribute("data-e2e-target"));
      b.setAttribute("data-e2e-target", "1");
      return true;
    },
    text,
    scope,
  );
  assert.ok(found, `no button "${text}"`);
  await click(app, 'button[data-e2e-target="1"]');
}
