import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { OverwriteDialog } from "./OverwriteDialog";
import { askOverwrite } from "./overwritePrompt";
import { pressBackdrop } from "../testing/backdrop";

afterEach(cleanup);

test("questions are answered one at a time; apply-to-all is delivered and then unticked", async () => {
  render(<OverwriteDialog />);
  let first!: Promise<unknown>;
  let second!: Promise<unknown>;
  act(() => {
    first = askOverwrite("a.txt", true);
    second = askOverwrite("b.txt");
  });
  const dialog = () => document.querySelector('[role="alertdialog"]');
  expect(dialog()!.textContent).toContain("a.txt already exists at the destination. Overwrite it?");
  // Neither Escape nor the backdrop answers.
  fireEvent.keyDown(dialog()!, { key: "Escape" });
  pressBackdrop();
  expect(dialog()!.textContent).toContain("a.txt");

  fireEvent.click(document.querySelector(".overwrite-apply-all input")!);
  act(() => void fireEvent.click(document.querySelector(".btn-primary")!));
  await expect(first).resolves.toEqual({ decision: "overwrite", applyToAll: true });

  expect(dialog()!.textContent).toContain("b.txt");
  expect(document.querySelector(".overwrite-apply-all")).toBeNull();
  act(() => void fireEvent.click(document.querySelector(".btn-ghost")!));
  await expect(second).resolves.toEqual({ decision: "skip", applyToAll: false });
  expect(dialog()).toBeNull();

  let third!: Promise<unknown>;
  act(() => void (third = askOverwrite("c.txt", true)));
  expect((document.querySelector(".overwrite-apply-all input") as HTMLInputElement).checked).toBe(false);
  act(() => void fireEvent.click(document.querySelector(".btn-ghost")!));
  await expect(third).resolves.toEqual({ decision: "skip", applyToAll: false });
});
