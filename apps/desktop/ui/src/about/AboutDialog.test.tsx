import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { AboutDialog } from "./AboutDialog";
import { pressBackdrop } from "../testing/backdrop";

afterEach(cleanup);

describe("AboutDialog", () => {
  it("shows name and version", () => {
    render(<AboutDialog onClose={() => {}} />);
    expect(screen.getByRole("dialog", { name: "About Ostrel" }).className).toBe("modal modal-about");
    expect(document.querySelector(".about-name")?.textContent).toBe("Ostrel");
    expect(document.querySelector(".about-version")?.textContent).toBe("v0.1.0");
  });

  it.each([
    ["Done", () => fireEvent.click(screen.getByText("Done")), 1],
    ["the close button", () => fireEvent.click(screen.getByTitle("Close")), 1],
    ["the backdrop", () => pressBackdrop(), 1],
    ["a press inside the dialog", () => fireEvent.mouseDown(screen.getByRole("dialog")), 0],
    ["Escape", () => fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" }), 0],
  ])("%s closes it %i time(s)", (_, act, times) => {
    const onClose = vi.fn();
    render(<AboutDialog onClose={onClose} />);
    act();
    expect(onClose).toHaveBeenCalledTimes(times);
  });
});
