/// <reference types="vite/client" />
import { act, cleanup, render } from "@testing-library/react";
import { useState } from "react";
import { ContextMenu, MenuItem } from "./ContextMenu";
import { Modal } from "./Modal";
import { installKeyboardOwner, offerSessionKeyboard, resetKeyboardOwner } from "./keyboardOwner";
import { installKeyboardPlace, resetKeyboardPlace } from "./keyboardPlace";

// Every module's source but the owner's own and the tests.
const sources = import.meta.glob<string>(["../**/*.ts", "../**/*.tsx", "!../**/*.test.ts", "!../**/*.test.tsx"], {
  query: "?raw",
  import: "default",
  eager: true,
});

test("no module but the keyboard's owner focuses or selects an element itself", () => {
  const movers = Object.entries(sources)
    .filter(([path]) => !path.endsWith("/keyboardOwner.ts"))
    .flatMap(([path, text]) =>
      text
        .split("\n")
        .map((line, i) => [i + 1, line.replace(/\/\/.*$/, "")] as const)
        .filter(([, line]) => /\.focus\(|\.select\(\)/.test(line))
        .map(([n, line]) => `${path}:${n}: ${line.trim()}`),
    );
  expect(movers).toEqual([]);
});

beforeAll(() => {
  installKeyboardPlace();
  installKeyboardOwner();
});
beforeEach(() => {
  resetKeyboardPlace();
  resetKeyboardOwner();
});
afterEach(cleanup);

/** A text field outside any dialog with text typed and part of it selected, holding the keyboard. */
function typedField(): HTMLInputElement {
  const field = document.createElement("input");
  field.value = "my-important-server";
  document.body.append(field);
  field.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  field.focus();
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "r", bubbles: true }));
  field.setSelectionRange(3, 12);
  return field;
}

const caret = (f: HTMLInputElement) => [f.selectionStart, f.selectionEnd];

function Dialog() {
  const [open, setOpen] = useState(true);
  return open ? (
    <Modal title="New connection" onClose={() => setOpen(false)}>
      <div className="modal-body">
        <input aria-label="name" defaultValue="" />
      </div>
    </Modal>
  ) : null;
}

describe("the keyboard's owner", () => {
  it("a terminal drawn behind a dialog never takes the keyboard, and the typed field keeps every letter", async () => {
    const outside = document.createElement("textarea");
    document.body.append(outside);
    const began = performance.now();
    const { getByLabelText } = render(<Dialog />);
    await act(() => new Promise((r) => setTimeout(r, 10)));
    const name = getByLabelText("name") as HTMLInputElement;
    name.focus(); // the user's click (jsdom lays nothing out, so the trap finds nothing tabbable)
    name.value = "my-important-server-name-0";
    name.setSelectionRange(26, 26);
    offerSessionKeyboard(() => outside, began, () => {});
    expect(document.activeElement).toBe(name);
    // A library's own move out is undone, the caret where it was and nothing selected.
    outside.focus();
    expect(document.activeElement).toBe(name);
    expect(caret(name)).toEqual([26, 26]);
    expect(name.value).toBe("my-important-server-name-0");
    outside.remove();
  });

  it("when the dialog closes, a session opened behind it does not take the keyboard; one the dialog started does", async () => {
    for (const [startedByDialog, expected] of [
      [false, "field"],
      [true, "terminal"],
    ] as const) {
      cleanup();
      document.body.innerHTML = "";
      resetKeyboardOwner();
      const field = typedField();
      const terminal = document.createElement("textarea");
      document.body.append(terminal);
      const before = performance.now() - 1;
      const { getByRole, getByLabelText } = render(<Dialog />);
      await act(() => new Promise((r) => setTimeout(r, 10)));
      getByLabelText("name").focus();
      const began = startedByDialog ? performance.now() : before;
      offerSessionKeyboard(() => terminal, began, () => {});
      expect(getByRole("dialog").contains(document.activeElement)).toBe(true);
      act(() => {
        getByRole("dialog").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      });
      expect(document.activeElement).toBe(expected === "field" ? field : terminal);
      if (expected === "field") expect(caret(field)).toEqual([3, 12]);
    }
  });

  it.each(["Escape", "a choice"])(
    "a menu a right press opened gives the keyboard back to where it was before the press, by %s",
    async (how) => {
      const field = typedField();
      const tab = document.createElement("div");
      tab.tabIndex = 0;
      tab.setAttribute("role", "tab");
      document.body.append(tab);
      const reached: string[] = [];
      field.addEventListener("keydown", (e) => reached.push(e.key));
      function Menu() {
        const [at, setAt] = useState<{ x: number; y: number } | null>(null);
        return (
          <>
            <button type="button" data-testid="open" onClick={() => setAt({ x: 1, y: 1 })} />
            {at && (
              <ContextMenu x={at.x} y={at.y} onClose={() => setAt(null)}>
                <MenuItem onClose={() => setAt(null)} onSelect={() => {}}>
                  Choice
                </MenuItem>
              </ContextMenu>
            )}
          </>
        );
      }
      const { getByTestId, getByRole } = render(<Menu />);
      // The right press on the tab focuses it, then the menu opens.
      tab.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2 }));
      tab.focus();
      act(() => getByTestId("open").click());
      expect(document.activeElement).toBe(field);
      if (how === "Escape") {
        act(() => {
          field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
        });
        expect(reached).toEqual([]);
      } else {
        const item = getByRole("menuitem");
        item.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
        item.focus();
        act(() => item.click());
      }
      await act(() => new Promise((r) => setTimeout(r, 10)));
      expect(document.querySelector(".term-ctx-menu")).toBeNull();
      expect(document.activeElement).toBe(field);
      expect(caret(field)).toEqual([3, 12]);
      tab.remove();
    },
  );
});
