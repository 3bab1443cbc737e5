// A question shown in place of another counts as a dialog newly opened: the rest of the click or
// key run that answered the one before reaches nothing, in every dialog that asks queued
// questions. A key is held only while it repeats: a key whose release the page never saw presses
// again.
import { act, cleanup, render } from "@testing-library/react";
import type { ReactElement } from "react";
import { installPressGuards, resetPressGuards } from "./pressGuards";
import { OverwriteDialog } from "../files/OverwriteDialog";
import { answerOverwrite, askOverwrite } from "../files/overwritePrompt";
import { FolderOverwriteDialog } from "../files/FolderOverwriteDialog";
import { answerFolderOverwrite, askFolderOverwrite } from "../files/folderOverwritePrompt";
import { EditCopyDialog } from "../files/EditCopyDialog";
import { answerEditCopy, askEditCopy } from "../files/editCopyPrompt";

installPressGuards();

// One press on the dialog's button at `at` ms (when it was made and handled):
// - click: a pointer press, release and click; `count` is the click count the engine gives it;
// - Enter: the key pressed (`repeat` as the engine marks a held key's) and, unless `held`, let go
//   40 ms later; the engine clicks the button on the press;
// - Space: pressed and let go 40 ms later; the engine clicks the button on the release.
type Press =
  | { at: number; how: "click"; count?: number; made?: number }
  | { at: number; how: "Enter" | "Space"; repeat?: boolean; held?: boolean };

const clicks = (...at: number[]): Press[] => at.map((t, i) => ({ at: t, how: "click", count: i + 1 }));
const keys = (how: "Enter" | "Space", ...at: number[]): Press[] => at.map((t) => ({ at: t, how }));

// name, presses, questions answered (of three queued)
const rows: Array<[string, Press[], number]> = [
  ["a double click answers one", clicks(0, 120), 1],
  ["a triple click answers one", clicks(0, 120, 240), 1],
  ["a double click handled late by a busy page answers one", [{ at: 0, how: "click" }, { at: 700, made: 120, how: "click", count: 2 }], 1],
  ["two clicks 600 ms apart answer two", [{ at: 0, how: "click" }, { at: 600, how: "click" }], 2],
  ["Enter, Enter 120 ms apart answers one", keys("Enter", 0, 120), 1],
  ["Enter three times 120 ms apart answers one", keys("Enter", 0, 120, 240), 1],
  ["Enter, Enter 600 ms apart answer two", keys("Enter", 0, 600), 2],
  ["Enter three times 120 ms apart, then once 600 ms later, answer two", keys("Enter", 0, 120, 240, 840), 2],
  [
    "a held Enter answers one",
    [{ at: 0, how: "Enter", held: true }, ...[500, 540, 580, 1500].map((at): Press => ({ at, how: "Enter", repeat: true, held: true }))],
    1,
  ],
  ["Space, Space 120 ms apart answers one", keys("Space", 0, 120), 1],
  ["Space, Space 600 ms apart answer two", keys("Space", 0, 600), 2],
  ["Enter, then a click 120 ms later, answer two", [{ at: 0, how: "Enter" }, { at: 120, how: "click" }], 2],
  ["a click, then Enter 120 ms later, answer two", [{ at: 0, how: "click" }, { at: 120, how: "Enter" }], 2],
  // The release of the first Enter went to another program that had taken the keyboard: the
  // second press, not marked as a repeat, is a press of its own.
  ["Enter whose release the page never saw, then Enter 600 ms later, answer two", [{ at: 0, how: "Enter", held: true }, { at: 600, how: "Enter" }], 2],
  // The engine marks the next press of a key whose release it never saw as a repeat.
  [
    "Enter whose release the page never saw, then Enter marked as a repeat 1.5 s later, answer two",
    [{ at: 0, how: "Enter", held: true }, { at: 1500, how: "Enter", repeat: true }],
    2,
  ],
  [
    "a held Enter whose repeats come after a long wait answers one",
    [{ at: 0, how: "Enter", held: true }, ...[900, 940, 980].map((at): Press => ({ at, how: "Enter", repeat: true, held: true }))],
    1,
  ],
];

// Each dialog that asks queued questions: how to ask one, the button that answers it, and how a
// test answers those left.
const dialogs: Array<[string, () => ReactElement, () => Promise<unknown>, string, () => void]> = [
  ["File already exists", () => <OverwriteDialog />, () => askOverwrite("a.txt"), "Overwrite", () => answerOverwrite("skip", false)],
  [
    "Files already exist",
    () => <FolderOverwriteDialog />,
    () => askFolderOverwrite("tree", { existing: 2, cannotCopy: 0, cannotCopyTexts: [], unlisted: 0, unlistedPaths: [], refused: null }),
    "Overwrite",
    () => answerFolderOverwrite("cancel"),
  ],
  [
    "Local copy not on the server",
    () => <EditCopyDialog />,
    () => askEditCopy({ name: "a.txt", copy: "/tmp/a.txt", server: "same" }),
    "Keep my copy",
    () => answerEditCopy("cancel"),
  ],
];

let now = 0;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  vi.spyOn(performance, "now").mockImplementation(() => now);
});

afterEach(() => {
  cleanup();
  resetPressGuards();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const madeAt = <E extends Event>(e: E, at: number): E => Object.defineProperty(e, "timeStamp", { value: at });

/** Dispatches `e` at `target` in a task of its own, as the engine does; true unless cancelled. */
function send(target: Element, e: Event, at: number): boolean {
  let passed = false;
  act(() => {
    passed = target.dispatchEvent(madeAt(e, at));
  });
  return passed;
}

/** Ends the task: what the guards hold for it alone is let go. */
function endTask(): void {
  act(() => void vi.runOnlyPendingTimers());
}

function press(button: Element, p: Press): void {
  now = p.at;
  const made = p.how === "click" ? (p.made ?? p.at) : p.at;
  if (p.how === "click") {
    const detail = p.count ?? 1;
    const mouse = (type: string) => new MouseEvent(type, { bubbles: true, cancelable: true, detail, screenX: 100, screenY: 100 });
    send(button, mouse("mousedown"), made);
    endTask();
    // The release and the click it makes are one task.
    act(() => {
      button.dispatchEvent(madeAt(mouse("mouseup"), made));
      button.dispatchEvent(madeAt(mouse("click"), made));
    });
    endTask();
    return;
  }
  const key = p.how === "Enter" ? { key: "Enter", code: "Enter" } : { key: " ", code: "Space" };
  const keyEvent = (type: string) => new KeyboardEvent(type, { ...key, bubbles: true, cancelable: true, repeat: type === "keydown" && !!p.repeat });
  const keyClick = () => new MouseEvent("click", { bubbles: true, cancelable: true, detail: 0 });
  let pressed = false;
  act(() => {
    pressed = button.dispatchEvent(madeAt(keyEvent("keydown"), made));
    // Enter clicks the button while its press is handled, unless the page cancelled the press.
    if (pressed && p.how === "Enter") button.dispatchEvent(madeAt(keyClick(), made));
  });
  endTask();
  if (p.held) return;
  now = p.at + 40;
  act(() => {
    const released = button.dispatchEvent(madeAt(keyEvent("keyup"), made + 40));
    // Space clicks it on the release, when neither the press nor the release was cancelled.
    if (pressed && released && p.how === "Space") button.dispatchEvent(madeAt(keyClick(), made + 40));
  });
  endTask();
}

describe.each(dialogs)("%s", (_title, dialog, ask, label, answerRest) => {
  test.each(rows)("%s", async (_name, presses, answers) => {
    render(dialog());
    let answered = 0;
    act(() => {
      for (let i = 0; i < 3; i++) void ask().then(() => answered++);
    });
    const button = () => [...document.querySelectorAll(".modal-actions button")].find((b) => b.textContent === label)!;
    for (const p of presses) press(button(), p);
    await act(async () => {});
    const left = document.querySelector('[role="alertdialog"]') !== null;
    act(() => {
      for (let i = answered; i < 3; i++) answerRest();
    });
    expect(answered).toBe(answers);
    expect(left).toBe(true);
  });
});
