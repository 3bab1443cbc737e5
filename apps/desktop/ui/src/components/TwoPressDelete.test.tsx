// The two-press delete counts presses as the user made them: by their events' own times, however
// late a busy page handles them, and never a held key's repeat (nor the click one makes).
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { useTwoPressDelete } from "./TwoPressDelete";
import { installPressGuards, resetPressGuards } from "./pressGuards";

installPressGuards();

// One press: when the handler runs (`handled`), when the press was made (`made`, the event's
// time; the handler's time when absent), and how: a key press (`repeat` as the engine marks a
// held key's, `unreleased` for a key pressed again, unmarked, with no release seen between), a
// key's click, or a pointer click.
interface Press {
  handled: number;
  made?: number;
  how?: "click" | "key" | "unreleased key" | "repeat" | "key's click" | "repeat's click" | "unreleased key's click";
}

const rows: Array<[string, Press[], number]> = [
  ["two clicks 600 ms apart delete", [{ handled: 0 }, { handled: 600 }], 1],
  ["a double click (120 ms) deletes nothing", [{ handled: 0 }, { handled: 120 }], 0],
  ["a double click handled 500 ms late by a busy page deletes nothing", [{ handled: 0 }, { handled: 620, made: 120 }], 0],
  ["two clicks made 600 ms apart but handled together delete", [{ handled: 650, made: 10 }, { handled: 660, made: 610 }], 1],
  ["a click made after the mark ran out only arms again", [{ handled: 0 }, { handled: 2700, made: 2600 }], 0],
  ["two Delete presses 600 ms apart delete", [{ handled: 0, how: "key" }, { handled: 600, how: "key" }], 1],
  [
    "a held Delete (repeats marked by the engine) deletes nothing",
    [{ handled: 0, how: "key" }, ...[660, 700, 740, 780, 1500].map((t) => ({ handled: t, how: "repeat" as const }))],
    0,
  ],
  [
    "a Delete pressed again (no repeat mark) after a release the page never saw deletes",
    [{ handled: 0, how: "key" }, { handled: 600, how: "unreleased key" }],
    1,
  ],
  [
    "a Delete marked as a repeat 1.5 s after its last press (its release never seen) deletes",
    [{ handled: 0, how: "key" }, { handled: 1500, how: "repeat" }],
    1,
  ],
  ["Enter on a button twice, 600 ms apart, deletes", [{ handled: 0, how: "key's click" }, { handled: 600, how: "key's click" }], 1],
  [
    "a held Enter on a button: the clicks of its repeats do not count",
    [{ handled: 0, how: "key's click" }, ...[660, 700, 1500].map((t) => ({ handled: t, how: "repeat's click" as const }))],
    0,
  ],
  [
    "Enter on a button pressed again (no repeat mark) after a release the page never saw clicks",
    [{ handled: 0, how: "key's click" }, { handled: 600, how: "unreleased key's click" }],
    1,
  ],
];

function Harness({ onConfirm }: { onConfirm: () => void }) {
  const { armed, press } = useTwoPressDelete();
  return (
    <button
      type="button"
      data-armed={armed ?? ""}
      onClick={(e) => press("row", onConfirm, e)}
      onKeyDown={(e) => {
        if (e.key === "Delete") press("row", onConfirm, e);
      }}
    />
  );
}

afterEach(() => {
  cleanup();
  resetPressGuards();
  vi.restoreAllMocks();
});

test.each(rows)("%s", (_name, presses, deletes) => {
  let now = 0;
  vi.spyOn(performance, "now").mockImplementation(() => now);
  const confirm = vi.fn();
  const { container } = render(<Harness onConfirm={confirm} />);
  const button = container.querySelector("button")!;
  let keyDown = false;
  for (const p of presses) {
    now = p.handled;
    const timeStamp = p.made ?? p.handled;
    const how = p.how ?? "click";
    const key = how.includes("click") ? "Enter" : "Delete";
    // A key is let go between two presses that are not a held key's.
    if (keyDown && !how.includes("unreleased") && !how.includes("repeat")) {
      fireEvent.keyUp(button, { key, code: key });
      keyDown = false;
    }
    const made = <E extends Event>(e: E): E => Object.defineProperty(e, "timeStamp", { value: timeStamp });
    act(() => {
      if (how === "click") {
        button.dispatchEvent(made(new MouseEvent("click", { bubbles: true, detail: 1 })));
        return;
      }
      const down = new KeyboardEvent("keydown", { key, code: key, bubbles: true, cancelable: true, repeat: how.includes("repeat") });
      button.dispatchEvent(made(down));
      keyDown = true;
      // Enter on a button clicks it while its key press is handled (the engine's own click; a
      // held key's is sent here even though the page stopped it, to show it would not count).
      if (how.includes("click")) button.dispatchEvent(made(new MouseEvent("click", { bubbles: true, detail: 0 })));
    });
  }
  expect(confirm).toHaveBeenCalledTimes(deletes);
});
