import { render, screen, fireEvent, act } from "@testing-library/react";
import { Watermark } from "./Watermark";
import { saveWorkspace, workspaceStore, WORKSPACE_KEY } from "./workspaceStore";

const session = { host: "h", port: 22, protocol: "ssh" as const, themeId: "t" };

beforeEach(() => {
  localStorage.removeItem(WORKSPACE_KEY);
  workspaceStore.load();
});

it("offers the last saved workspace only when it has sessions", () => {
  const restore = vi.fn();
  workspaceStore.setRestoreHandler(restore);
  render(<Watermark />);
  expect(screen.queryByText(/Restore last workspace/)).toBeNull();
  expect(screen.getByText("split right · quick connect")).toBeTruthy();

  act(() => saveWorkspace({}, { a: session }));
  fireEvent.click(screen.getByText("Restore last workspace (1 session)"));
  expect(restore).toHaveBeenCalledTimes(1);
  act(() => saveWorkspace({}, { a: session, b: session }));
  expect(screen.getByText("Restore last workspace (2 sessions)")).toBeTruthy();
  workspaceStore.setRestoreHandler(null);
});
