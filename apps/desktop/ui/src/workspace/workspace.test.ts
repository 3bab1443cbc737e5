import type { DockviewApi } from "dockview-react";
import { addTerminalPanel, movePanel, openFilesPanel, replacePanel, setWorkspaceApi } from "./workspace";
import { sessionStore } from "../stores/sessionStore";

function fakeApi(opts: { active?: boolean; adjacent?: boolean } = {}) {
  const group = { id: "g1" };
  const newGroup = { id: "g-new" };
  const panels = new Map<string, any>();
  const api = {
    activePanel: opts.active ? { id: "p0", group } : undefined,
    activeGroup: opts.active ? group : undefined,
    addPanel: vi.fn((o: any) => {
      const p = { id: o.id, group, title: o.title, api: { setActive: vi.fn(), moveTo: vi.fn(), title: o.title } };
      panels.set(o.id, p);
      return p;
    }),
    getPanel: (id: string) => panels.get(id),
    removePanel: vi.fn((p: any) => panels.delete(p.id)),
    adjacentGroupInDirection: vi.fn(() => (opts.adjacent ? { id: "g2" } : undefined)),
    addGroup: vi.fn(() => newGroup),
  };
  setWorkspaceApi(api as unknown as DockviewApi);
  return { api, group, newGroup, panels };
}

const spec = { id: "s1", title: "u@h", protocol: "ssh" as const };

describe("adding a terminal panel", () => {
  afterEach(() => setWorkspaceApi(null));

  it.each([
    ["right", true, { referenceGroup: { id: "g1" }, direction: "right" }],
    ["below", true, { referenceGroup: { id: "g1" }, direction: "below" }],
    ["within", true, { referenceGroup: { id: "g1" }, direction: "within" }],
    ["below", false, undefined],
    ["within", false, undefined],
  ] as const)("split %s with an active panel: %s", (split, active, position) => {
    const { api } = fakeApi({ active });
    addTerminalPanel(spec, split);
    const call = api.addPanel.mock.calls[0][0];
    expect(call).toMatchObject({ id: "s1", component: "terminal", title: "u@h", params: { sessionId: "s1", protocol: "ssh" } });
    expect(call.position).toEqual(position);
  });

  it("adds nothing before the workspace is ready", () => {
    const { api } = fakeApi({ active: true });
    setWorkspaceApi(null);
    addTerminalPanel(spec, "right");
    setWorkspaceApi(api as unknown as DockviewApi);
    expect(api.addPanel).not.toHaveBeenCalled();
    expect(api.getPanel("s1")).toBeUndefined();
  });

  it("replacePanel adds the new panel in the old one's group, then removes the old one", () => {
    const { api, panels } = fakeApi({ active: true });
    addTerminalPanel({ ...spec, id: "old" }, "within");
    replacePanel("old", "new", "t", "ssh");
    expect(api.addPanel.mock.calls[1][0].position).toEqual({ referenceGroup: { id: "g1" }, direction: "within" });
    expect([...panels.keys()]).toEqual(["new"]);
  });

  it("moves into the adjacent group, or a new group along the edge", () => {
    for (const adjacent of [true, false]) {
      const { api, panels } = fakeApi({ active: true, adjacent });
      addTerminalPanel(spec, "within");
      movePanel("s1", "above");
      expect(api.adjacentGroupInDirection).toHaveBeenCalledWith(expect.anything(), "up");
      const moveTo = panels.get("s1").api.moveTo;
      expect(moveTo).toHaveBeenCalledWith({ group: adjacent ? { id: "g2" } : { id: "g-new" }, position: "center" });
      if (!adjacent) expect(api.addGroup).toHaveBeenCalledWith({ direction: "above" });
    }
  });

  it("opens Files only for SSH sessions", () => {
    const { api } = fakeApi({ active: true });
    sessionStore.addSession({ id: "t1", host: "h", port: 23, protocol: "telnet" });
    sessionStore.addSession({ id: "s9", host: "h", port: 22, username: "u", protocol: "ssh" });
    openFilesPanel("t1");
    expect(api.addPanel).not.toHaveBeenCalled();
    openFilesPanel("s9");
    expect(api.addPanel.mock.calls[0][0]).toMatchObject({ id: "files-s9", component: "files", title: "files · u@h" });
    openFilesPanel("s9");
    expect(api.addPanel).toHaveBeenCalledTimes(1);
    sessionStore.removeSession("t1");
    sessionStore.removeSession("s9");
  });
});
