import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { EditCopyDialog } from "./EditCopyDialog";
import { askEditCopy, type ServerSide } from "./editCopyPrompt";

afterEach(cleanup);

// The choice the keyboard starts on (Enter presses it) replaces the server's file only when the
// server's file is known to hold what it last got from the copy.
test.each([
  ["same", "Keep my copy", "mine"],
  ["changed", "Take the server's", "server"],
  ["unknown", "Take the server's", "server"],
] as const)("a server file that is %s starts on %s", async (server: ServerSide, focused, choice) => {
  render(<EditCopyDialog />);
  let answer!: Promise<unknown>;
  act(() => void (answer = askEditCopy({ name: "notes.txt", copy: "/t/notes.txt", server })));
  const active = document.activeElement as HTMLElement;
  expect(active.textContent).toBe(focused);
  expect(active.className).toBe("btn-primary");
  expect([...document.querySelectorAll(".modal-actions button")].at(-1)).toBe(active);
  expect(document.querySelector('[role="alertdialog"]')!.textContent).toContain("kept beside it");
  act(() => void fireEvent.click(active));
  await expect(answer).resolves.toBe(choice);
});
