import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { flush, installFakeHost, type FakeHost } from "../testing/fakeHost";
import { Sidebar } from "../workspace/Sidebar";
import { connectionStore, type TreeNode } from "../stores/connectionStore";
import { sessionStore } from "../stores/sessionStore";
import { sidebarTabStore } from "../stores/sidebarTabStore";
import type { ConnectionActions } from "./ConnectionsTab";
import { giveLayoutRoom } from "../testing/layoutRoom";
import { CONFIRM_GAP_MS } from "../components/TwoPressDelete";

giveLayoutRoom();

const f = (id: string, parentId: string | null = null, extra: Partial<TreeNode> = {}): TreeNode => ({
  id,
  kind: "folder",
  name: id,
  parentId,
  ...extra,
});
const c = (id: string, parentId: string | null = null, extra: Partial<TreeNode> = {}): TreeNode => ({
  id,
  kind: "connection",
  name: id,
  host: `${id}.lan`,
  username: "u",
  parentId,
  ...extra,
});

let host: FakeHost;
let actions: { [K in keyof ConnectionActions]-?: ReturnType<typeof vi.fn> };

function show(nodes: TreeNode[]) {
  connectionStore.setNodes(nodes);
  actions = { connect: vi.fn(), edit: vi.fn(), bulkEdit: vi.fn(), import: vi.fn(), export: vi.fn() };
  return render(<Sidebar onCollapse={() => {}} actions={actions as unknown as ConnectionActions} />);
}

const row = (id: string) => document.querySelector(`.tree-row[data-node-id="${id}"]`) as HTMLElement;
const shownIds = () => [...document.querySelectorAll(".tree-row")].map((e) => e.getAttribute("data-node-id"));
const upserted = () => host.callsOf("connections_upsert").map((a) => a.node as TreeNode);

beforeEach(() => {
  host = installFakeHost();
  sidebarTabStore.set("connections");
  for (const s of sessionStore.list()) sessionStore.removeSession(s.id);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("Connections tab", () => {
  const tree = [f("prod", null, { credentialId: "k" }), f("sub", "prod"), c("web", "prod"), c("db", "sub"), c("tel", "sub", { protocol: "telnet" }), c("solo")];

  it("draws rows indented by depth with counts, addresses, tags and credential marks", () => {
    show(tree);
    expect(shownIds()).toEqual(["prod", "sub", "db", "tel", "web", "solo"]);
    expect(row("db").style.paddingLeft).toBe("38px");
    expect(row("prod").querySelector(".folder-count")!.textContent).toBe("2");
    expect(row("tel").querySelector(".tree-addr")!.textContent).toBe("tel.lan:23");
    expect(row("web").querySelector(".tree-addr")!.textContent).toBe("u@web.lan:22");
    expect(row("tel").querySelector(".tree-proto")!.getAttribute("title")).toBe("Telnet connection");
    // The Telnet row still shows the inherited mark, though a Telnet connect uses none.
    expect(row("tel").querySelector(".tree-cred.inherited")).toBeTruthy();
    expect(row("solo").querySelector(".tree-cred")).toBeNull();
  });

  it("shows the live dot for a matching connected session", () => {
    show(tree);
    act(() => sessionStore.addSession({ id: "s", host: "web.lan", port: 22, username: "u", protocol: "ssh" }));
    expect(row("web").querySelector(".live-dot")).toBeTruthy();
    expect(row("solo").querySelector(".live-dot")).toBeNull();
  });

  it("filters to a flat list; no match says so; clearing brings the tree back as it was", () => {
    show(tree);
    fireEvent.click(row("sub")); // collapse
    const input = screen.getByPlaceholderText("Filter connections");
    fireEvent.change(input, { target: { value: "  D" } });
    expect(shownIds()).toEqual(["db"]);
    expect(row("db").style.paddingLeft).toBe("10px");
    fireEvent.change(input, { target: { value: " nothing " } });
    expect(screen.getByText("No match for “nothing”.")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Clear"));
    expect(shownIds()).toEqual(["prod", "sub", "web", "solo"]);
  });

  it("shows the first-run message with a button for a new connection", () => {
    show([]);
    fireEvent.click(screen.getByText("Add your first connection"));
    expect(actions.edit).toHaveBeenCalledWith({ kind: "connection", parentId: null });
  });

  it("a tree file that cannot be loaded is said in place of the first-run message; Load again takes it once mended", async () => {
    const damaged = "/data/ostrel/connections.json: EOF while parsing a list at line 1 column 11";
    host.answer("connections_load", () => Promise.reject(damaged));
    await act(() => connectionStore.loadConnections());
    show([]);
    expect(document.querySelector(".tree-load-error")!.textContent).toContain(damaged);
    expect(screen.queryByText("Add your first connection")).toBeNull();
    expect(host.callsOf("connections_upsert")).toEqual([]);

    host.answer("connections_load", () => [c("web")]);
    await act(async () => {
      fireEvent.click(screen.getByText("Load again"));
      await flush();
    });
    expect(document.querySelector(".tree-load-error")).toBeNull();
    expect(shownIds()).toEqual(["web"]);
  });

  it("click selects, double click and Enter connect, row actions edit without selecting", () => {
    show(tree);
    fireEvent.click(row("web"));
    expect(row("web").classList.contains("selected")).toBe(true);
    fireEvent.doubleClick(row("solo"));
    fireEvent.keyDown(row("db"), { key: "Enter" });
    expect(actions.connect.mock.calls.map((a) => a[0].id)).toEqual(["solo", "db"]);
    fireEvent.click(row("solo").querySelector('[title="Edit"]')!);
    expect(actions.edit).toHaveBeenCalledWith({ kind: "connection", node: tree[5], parentId: null });
    expect(row("solo").classList.contains("selected")).toBe(false);
    fireEvent.click(row("sub").querySelector('[title="New connection in folder"]')!);
    expect(actions.edit).toHaveBeenLastCalledWith({ kind: "connection", parentId: "sub" });
    expect(shownIds()).toContain("db"); // the folder did not collapse
  });

  it("bulk mode checks rows in click order and hands them to bulk edit", () => {
    show(tree);
    fireEvent.click(screen.getByTitle("Select multiple connections to bulk edit"));
    expect(screen.getByText("Bulk edit").hasAttribute("disabled")).toBe(true);
    expect(row("web").querySelector(".row-actions")).toBeNull();
    fireEvent.click(row("web"));
    fireEvent.click(row("solo").querySelector("input[type=checkbox]")!);
    fireEvent.keyDown(row("db"), { key: "Enter" });
    fireEvent.doubleClick(row("tel"));
    expect(screen.getByText("3 selected")).toBeTruthy();
    fireEvent.click(screen.getByText("Bulk edit"));
    expect(actions.bulkEdit).toHaveBeenCalledWith(["web", "solo", "db"]);
    expect(actions.connect).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTitle("Exit bulk select"));
    fireEvent.click(screen.getByTitle("Select multiple connections to bulk edit"));
    expect(screen.getByText("0 selected")).toBeTruthy();
  });

  it("two-click delete: one armed button at a time, disarmed after 2.5 s; a double-click deletes nothing", () => {
    vi.useFakeTimers();
    show(tree);
    const del = (id: string) => row(id).querySelector(".icon-btn.danger") as HTMLElement;
    fireEvent.click(del("web"));
    expect(del("web").getAttribute("title")).toBe("Click again to delete");
    fireEvent.click(del("prod"));
    expect(del("web").classList.contains("confirming")).toBe(false);
    expect(del("prod").getAttribute("title")).toBe("Click again to delete folder");
    act(() => void vi.advanceTimersByTime(2500));
    fireEvent.click(del("prod"));
    expect(host.callsOf("connections_remove")).toEqual([]);
    // The second press of a double-click (120 ms) and a third as quick leave the folder armed.
    for (let i = 0; i < 2; i++) {
      act(() => void vi.advanceTimersByTime(120));
      fireEvent.click(del("prod"));
    }
    expect(del("prod").classList.contains("confirming")).toBe(true);
    expect(host.callsOf("connections_remove")).toEqual([]);
    act(() => void vi.advanceTimersByTime(CONFIRM_GAP_MS));
    fireEvent.click(del("prod"));
    expect(host.callsOf("connections_remove")).toEqual([{ id: "prod" }]);
    expect(shownIds()).toEqual(["solo"]);
  });

  it("Connect all runs every connection below the folder; an empty folder does nothing", () => {
    show([...tree, f("empty")]);
    fireEvent.contextMenu(row("prod"), { clientX: 20, clientY: 30 });
    fireEvent.click(screen.getByText("Connect all in folder"));
    expect(actions.connect.mock.calls.map((a) => a[0].id)).toEqual(["db", "tel", "web"]);
    expect(document.querySelector(".term-ctx-menu")).toBeNull();
    fireEvent.contextMenu(row("empty"), { clientX: 20, clientY: 30 });
    fireEvent.click(screen.getByText("Connect all in folder"));
    expect(actions.connect).toHaveBeenCalledTimes(3);
  });
});

describe("dragging rows", () => {
  const tree = [f("a"), f("a1", "a"), c("x", "a1"), c("y")];
  const data = () => ({ dataTransfer: { setData() {}, effectAllowed: "", dropEffect: "" } });
  const drag = (from: string, over: HTMLElement) => {
    fireEvent.dragStart(row(from), data());
    fireEvent.dragOver(over, data());
    fireEvent.drop(over, data());
    fireEvent.dragEnd(row(from), data());
  };

  it.each([
    { from: "a", onto: "a1", parent: undefined, why: "a folder into its own sub-folder is refused" },
    { from: "a", onto: "a", parent: undefined, why: "a folder onto itself is refused" },
    { from: "x", onto: "a1", parent: undefined, why: "where it already is: nothing sent" },
    { from: "y", onto: "a1", parent: "a1", why: "a connection into a folder" },
    { from: "a1", onto: "y", parent: null, why: "onto a connection row: to the top level" },
  ])("$why", ({ from, onto, parent }) => {
    show(tree);
    drag(from, row(onto));
    if (parent === undefined) expect(upserted()).toEqual([]);
    else expect(upserted()).toEqual([expect.objectContaining({ id: from, parentId: parent })]);
    expect(document.querySelector(".drag-over, .drag-over-root")).toBeNull();
  });

  it("marks the folder that takes the drop", () => {
    show(tree);
    fireEvent.dragStart(row("y"), data());
    fireEvent.dragOver(row("a1"), data());
    expect(row("a1").classList.contains("drag-over")).toBe(true);
    fireEvent.dragOver(row("x"), data());
    expect(document.querySelector(".tree.drag-over-root")).toBeTruthy();
  });
});
