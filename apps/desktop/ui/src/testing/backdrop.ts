// A press on the dialog overlay as a user makes it once the dialog has been shown for a moment
// (a press in the first moments after it opened belongs to the clicks that opened it).
import { fireEvent } from "@testing-library/react";
import { BACKDROP_GRACE_MS } from "../components/Modal";

export function pressBackdrop(after: number = BACKDROP_GRACE_MS): void {
  const now = performance.now() + after;
  const clock = vi.spyOn(performance, "now").mockReturnValue(now);
  try {
    fireEvent.mouseDown(document.querySelector(".modal-overlay")!);
  } finally {
    clock.mockRestore();
  }
}
