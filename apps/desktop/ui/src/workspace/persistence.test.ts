import { createDockview, type AddPanelOptions, type DockviewApi } from "dockview-react";
import { installFakeHost, flush, type FakeHost } from "../testing/fakeHost";
import { setWorkspaceApi } from "./workspace";
import {
  collectSavedSessions,
  markUnloading,
  resetPersistence,
  restoreWorkspace,
  scheduleWorkspaceSave,
  setPathSource,
  HOST_KEY_RESTORE,
  type PathSource,
  type SessionPaths,
} from "./persistence";
import { WORKSPACE_KEY, parseSavedWorkspace, saveWorkspace, workspaceStore, type SavedSession } from "./workspaceStore";
import { sessionStore } from "../stores/sessionStore";
import { vaultStore } from "../stores/vaultStore";
import { noticeStore, hideNotice } from "../stores/noticeStore";
import { themeStore } from "../themes/themeStore";
import { PRE_CONNECT_DELAY_MS, setPasswordAsker, type PasswordRequest } from "../connect/sessionOpening";
import { connectionStore } from "../stores/connectionStore";
import { adoptHeldOutput } from "../terminal/heldOutput";

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

let host: FakeHost;
let api: DockviewApi;
let removed: string[];
const remembered = new Map<string, SessionPaths>();
const seeded: Array<[string, string | undefined, string | undefined]> = [];

const paths: PathSource = {
  lookupPaths: (id) => remembered.get(id),
  seedPaths: (id, l, r) => void seeded.push([id, l, r]),
  subscribe: () => () => {},
};

function newWorkspace(): DockviewApi {
  const el = document.createElement("div");
  document.body.appendChild(el);
  const a = createDockview(el, {
    createComponent: () => ({ element: document.createElement("div"), init() {} }) as never,
  });
  a.layout(1200, 700);
  a.onDidRemovePanel((p) => removed.push(p.id));
  return a;
}

function terminal(id: string, title: string, protocol = "ssh", position?: AddPanelOptions["position"]) {
  api.addPanel({ id, component: "terminal", title, params: { sessionId: id, protocol }, ...(position ? { position } : {}) });
}

beforeEach(() => {
  host = installFakeHost();
  localStorage.clear();
  workspaceStore.load();
  resetPersistence();
  for (const s of sessionStore.list()) sessionStore.removeSession(s.id);
  remembered.clear();
  seeded.length = 0;
  removed = [];
  hideNotice();
  setPathSource(paths);
  api = newWorkspace();
  setWorkspaceApi(api);
});

afterEach(() => {
  vi.useRealTimers();
  setWorkspaceApi(null);
  setPasswordAsker(null);
});

describe("the stored workspace", () => {
  const good = { layout: { grid: {} }, sessions: { s1: { host: "h", port: 22, protocol: "ssh", themeId: "t" } }, savedAt: 1 };
  it.each([
    ["missing", null, false],
    ["not JSON", "{oops", false],
    ["an array", "[]", false],
    ["no layout", JSON.stringify({ sessions: good.sessions }), false],
    ["no sessions", JSON.stringify({ layout: {} }), false],
    ["empty sessions", JSON.stringify({ layout: {}, sessions: {} }), false],
    ["sessions as a list", JSON.stringify({ layout: {}, sessions: [good.sessions.s1] }), false],
    ["a saved workspace", JSON.stringify(good), true],
  ])("%s reads as %s", (_name, text, ok) => {
    expect(parseSavedWorkspace(text) !== null).toBe(ok);
  });

  it("a save without sessions keeps the previous one", () => {
    saveWorkspace({ grid: 1 }, { s1: good.sessions.s1 as SavedSession });
    const first = localStorage.getItem(WORKSPACE_KEY);
    saveWorkspace({ grid: 2 }, {});
    expect(localStorage.getItem(WORKSPACE_KEY)).toBe(first);
    expect(workspaceStore.sessionCount()).toBe(1);
  });
});

describe("saving", () => {
  function twoSshAndALocalShell() {
    sessionStore.addSession({ id: "a", host: "h1", port: 22, username: "u", protocol: "ssh", credentialId: "c1", sourceNodeId: "n1" });
    sessionStore.addSession({ id: "loc", host: "local", port: 0, protocol: "local", localShell: "powershell" });
    sessionStore.addSession({ id: "b", host: "h2", port: 2222, protocol: "ssh" });
    sessionStore.addSession({ id: "gone", host: "h3", port: 22, protocol: "ssh" }); // no panel
    terminal("a", "u@h1");
    terminal("loc", "Local terminal", "local", { referencePanel: "a", direction: "right" });
    terminal("b", "@h2", "ssh", { referencePanel: "loc", direction: "below" });
    api.addPanel({ id: "files-a", component: "files", title: "files · u@h1", params: { sessionId: "a" } });
  }

  it("keeps the remote sessions with open panels, their own folders and theme", () => {
    twoSshAndALocalShell();
    remembered.set("a", { localPath: "/home/me", remotePath: "/srv" });
    themeStore.restoreSessionTheme("b", "monokai");
    const saved = collectSavedSessions(api.panels.map((p) => p.id));
    expect(Object.keys(saved)).toEqual(["a", "b"]);
    expect(Object.keys(saved.a)).toEqual(["host", "port", "username", "protocol", "credentialId", "sourceNodeId", "localPath", "remotePath", "themeId"]);
    expect(saved.a).toMatchObject({ host: "h1", port: 22, localPath: "/home/me", remotePath: "/srv", themeId: themeStore.defaultThemeId() });
    expect(saved.b).toEqual({ host: "h2", port: 2222, protocol: "ssh", themeId: "monokai" });
  });

  it("debounces a burst of changes into one save 500 ms after the last", () => {
    vi.useFakeTimers();
    twoSshAndALocalShell();
    const writes = vi.spyOn(Storage.prototype, "setItem");
    for (let i = 0; i < 5; i++) {
      scheduleWorkspaceSave();
      vi.advanceTimersByTime(80);
    }
    vi.advanceTimersByTime(419);
    expect(writes).not.toHaveBeenCalledWith(WORKSPACE_KEY, expect.anything());
    vi.advanceTimersByTime(1);
    expect(writes.mock.calls.filter((c) => c[0] === WORKSPACE_KEY)).toHaveLength(1);
    const stored = parseSavedWorkspace(localStorage.getItem(WORKSPACE_KEY))!;
    expect(Object.keys(stored.sessions)).toEqual(["a", "b"]);
    // The layout holds every panel, local shell and Files panel included.
    expect(Object.keys(stored.layout.panels as object).sort()).toEqual(["a", "b", "files-a", "loc"]);
    writes.mockRestore();
  });

  it("only local shells, an unloading page: nothing is saved and the last save stays", () => {
    vi.useFakeTimers();
    saveWorkspace({ grid: "old" }, { x: { host: "h", port: 22, protocol: "ssh", themeId: "t" } });
    sessionStore.addSession({ id: "loc", host: "local", port: 0, protocol: "local" });
    terminal("loc", "Local terminal", "local");
    scheduleWorkspaceSave();
    vi.advanceTimersByTime(600);
    expect(workspaceStore.get()?.layout).toEqual({ grid: "old" });

    sessionStore.addSession({ id: "s", host: "h", port: 22, protocol: "ssh" });
    terminal("s", "@h");
    scheduleWorkspaceSave();
    markUnloading();
    vi.advanceTimersByTime(600);
    scheduleWorkspaceSave();
    vi.advanceTimersByTime(600);
    expect(workspaceStore.get()?.layout).toEqual({ grid: "old" });
  });
});

describe("restoring", () => {
  const T = "dracula";
  /** A workspace saved by a real layout: Telnet "t1", SSH "s1" with its Files panel, a local shell. */
  function savedWorkspace(ssh: Partial<SavedSession> = {}, extra: Record<string, SavedSession> = {}) {
    terminal("t1", "th:23 (telnet)", "telnet");
    terminal("s1", "renamed tab", "ssh", { referencePanel: "t1", direction: "right" });
    api.addPanel({ id: "files-s1", component: "files", title: "files · u@h", params: { sessionId: "s1" }, position: { referencePanel: "s1", direction: "below" } });
    terminal("loc", "Local terminal", "local", { referencePanel: "t1", direction: "below" });
    const layout = api.toJSON() as unknown as Record<string, unknown>;
    api.clear();
    removed = [];
    saveWorkspace(layout, {
      t1: { host: "th", port: 23, protocol: "telnet", sourceNodeId: "n9", themeId: T },
      s1: { host: "h", port: 22, username: "u", protocol: "ssh", credentialId: "c1", localPath: "/l", remotePath: "/r", themeId: "nope", ...ssh },
      ...extra,
    });
  }

  async function unlockVault(unlocked: boolean) {
    host.answer("vault_status", () => ({ exists: true, unlocked, count: 1 }));
    await vaultStore.refresh();
  }

  function answerConnects() {
    let n = 0;
    host.answer("telnet_connect", () => ({ sessionId: `new-t${++n}` }));
    host.answer("ssh_connect", () => ({ status: "connected", sessionId: `new-s${++n}` }));
  }

  it("with every session back, reloads the saved layout under the new ids", async () => {
    savedWorkspace();
    await unlockVault(true);
    answerConnects();
    connectionStore.setNodes([{ id: "n9", kind: "connection", name: "Router", host: "th", port: 23, protocol: "telnet", preConnectCommands: "enable", parentId: null }]);
    await restoreWorkspace();

    expect(host.callsOf("telnet_connect")[0].opts).toEqual({ host: "th", port: 23, log: false, cols: 80, rows: 24 });
    expect(host.callsOf("ssh_connect")[0].opts).toEqual({ host: "h", port: 22, username: "u", credentialId: "c1", log: false, cols: 80, rows: 24 });
    const panels = api.panels.map((p) => [p.id, p.title]);
    expect(panels).toEqual(
      expect.arrayContaining([["new-t1", "th:23 (telnet)"], ["new-s2", "renamed tab"], ["files-new-s2", "files · u@h"]]),
    );
    // The local shell's panel had no session behind it; removing it ended nothing.
    expect(panels).toHaveLength(3);
    expect(api.groups).toHaveLength(3);
    expect(api.getPanel("new-s2")?.params).toEqual({ sessionId: "new-s2", protocol: "ssh" });
    expect(host.callsOf("local_disconnect")).toHaveLength(0);
    expect(sessionStore.find("new-s2")).toMatchObject({ credentialId: "c1", username: "u", protocol: "ssh" });
    expect(sessionStore.find("new-t1")).toMatchObject({ protocol: "telnet", sourceNodeId: "n9" });
    expect(seeded).toEqual([["new-s2", "/l", "/r"]]);
    expect(themeStore.sessionThemeId("new-t1")).toBe(T);
    expect(themeStore.sessionThemeId("new-s2")).toBe(themeStore.defaultThemeId()); // unknown theme id
    expect(noticeStore.get().notice).toBe("workspace restored — 2 sessions");
    // The saved connection's pre-connect line is typed into the reopened session.
    await new Promise((r) => setTimeout(r, PRE_CONNECT_DELAY_MS + 50));
    expect(host.callsOf("telnet_write")).toEqual([{ id: "new-t1", dataB64: btoa("enable\r") }]);
    connectionStore.setNodes([]);
  });

  it("with the vault locked, asks for passwords one after another; a cancel is skipped", async () => {
    savedWorkspace({}, { s2: { host: "h2", port: 2200, username: "v", protocol: "ssh", credentialId: "c2", themeId: T } });
    await unlockVault(false);
    host.answer("telnet_connect", () => {
      throw "connection failed: refused";
    });
    host.answer("ssh_connect", () => ({ status: "connected", sessionId: "new-s2" }));
    const asked: PasswordRequest[] = [];
    setPasswordAsker((r) => asked.push(r));
    terminal("other", "someone else's panel"); // opened meanwhile: no layout reload

    const done = restoreWorkspace();
    await flush();
    expect(asked.map((r) => r.target)).toEqual([{ id: "restore", name: "restore u@h", host: "h", port: 22, username: "u" }]);
    asked[0].done(); // cancelled
    await flush();
    expect(asked).toHaveLength(2);
    expect(asked[1].target.name).toBe("restore v@h2");
    await asked[1].connect({ host: "h2", port: 2200, username: "v", password: "pw", sourceNodeId: "restore" });
    asked[1].done();
    await done;

    const opts = host.callsOf("ssh_connect")[0].opts as Record<string, unknown>;
    expect(opts).toEqual({ host: "h2", port: 2200, username: "v", password: "pw", sourceNodeId: "restore", log: false, cols: 80, rows: 24 });
    expect(sessionStore.find("new-s2")).toMatchObject({ username: "v", protocol: "ssh" });
    expect(sessionStore.find("new-s2")?.credentialId).toBeUndefined();
    // Placed in a group of its own to the right of the active panel; no Files panel was saved for it.
    expect(api.panels.map((p) => p.id)).toEqual(["other", "new-s2"]);
    expect(api.getPanel("new-s2")?.group).not.toBe(api.getPanel("other")?.group);
    expect(api.getPanel("new-s2")?.title).toBe("v@h2");
    expect(noticeStore.get().notice).toBe("workspace restored — 1 session, 2 skipped");
  });

  it("keeps an early session's first output while later prompts wait", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    savedWorkspace({ credentialId: undefined }, { s2: { host: "h2", port: 22, username: "v", protocol: "ssh", themeId: T } });
    host.answer("telnet_connect", () => ({ sessionId: "new-t" }));
    let n = 0;
    host.answer("ssh_connect", () => ({ status: "connected", sessionId: `new-s${++n}` }));
    const asked: PasswordRequest[] = [];
    setPasswordAsker((r) => asked.push(r));
    const done = restoreWorkspace();
    await flush();
    await asked[0].connect({ host: "h", port: 22, username: "u", password: "pw", sourceNodeId: "restore" });
    asked[0].done();
    await flush();
    const prompt = new TextEncoder().encode("prompt$ ");
    host.emit("ssh-data-new-s1", prompt);
    vi.advanceTimersByTime(60_000); // the user takes a minute over the second password
    asked[1].done();
    await done;
    const seen: Uint8Array[] = [];
    expect(adoptHeldOutput("ssh-data-new-s1", (c) => {
      seen.push(c);
    })).not.toBeNull();
    expect(seen).toEqual([prompt]);
  });

  it("a skipped session puts the rest in groups of their own, Files panels included", async () => {
    savedWorkspace();
    await unlockVault(true);
    host.answer("telnet_connect", () => {
      throw "connection failed: refused";
    });
    host.answer("ssh_connect", () => ({ status: "connected", sessionId: "new-s" }));
    await restoreWorkspace();
    expect(api.panels.map((p) => [p.id, p.title])).toEqual([["new-s", "u@h"], ["files-new-s", "files · u@h"]]);
    expect(api.getPanel("files-new-s")?.params).toEqual({ sessionId: "new-s" });
    expect(noticeStore.get().notice).toBe("workspace restored — 1 session, 1 skipped");
  });

  it("the restore prompt refuses a key that needs the user's decision", async () => {
    savedWorkspace({ credentialId: undefined });
    host.answer("telnet_connect", () => ({ sessionId: "new-t" }));
    host.answer("ssh_connect", () => ({ status: "newKey", algorithm: "ssh-ed25519", fingerprint: "SHA256:x" }));
    const asked: PasswordRequest[] = [];
    setPasswordAsker((r) => asked.push(r));
    const done = restoreWorkspace();
    await flush();
    await expect(asked[0].connect({ host: "h", port: 22, username: "u", password: "pw", sourceNodeId: "restore" })).rejects.toBe(
      `Error: ${HOST_KEY_RESTORE}`,
    );
    asked[0].done();
    await done;
    expect(noticeStore.get().notice).toBe("workspace restored — 1 session, 1 skipped");
  });

  it("nothing reconnected: only the notice; a key question with a credential is skipped silently", async () => {
    savedWorkspace();
    await unlockVault(true);
    host.answer("telnet_connect", () => {
      throw "connection failed";
    });
    host.answer("ssh_connect", () => ({ status: "newKey", algorithm: "a", fingerprint: "f" }));
    await restoreWorkspace();
    expect(api.panels).toHaveLength(0);
    expect(noticeStore.get()).toEqual({ notice: "workspace restore: no sessions reconnected", error: null });
  });

  it("a saved layout the library refuses still gives every session its panel", async () => {
    saveWorkspace(
      { grid: { root: { type: "branch", data: [{ type: "leaf", data: { views: ["s1"], id: 5 } }] } }, panels: {} },
      { s1: { host: "h", port: 22, username: "u", protocol: "ssh", credentialId: "c1", themeId: T } },
    );
    await unlockVault(true);
    host.answer("ssh_connect", () => ({ status: "connected", sessionId: "new-s" }));
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    await restoreWorkspace();
    quiet.mockRestore();
    expect(api.panels.map((p) => p.id)).toEqual(["new-s"]);
    expect(host.callsOf("ssh_disconnect")).toHaveLength(0);
  });

  it("malformed saved sessions are skipped", async () => {
    localStorage.setItem(
      WORKSPACE_KEY,
      JSON.stringify({ layout: {}, sessions: { a: { host: "", port: 22, protocol: "ssh" }, b: { host: "h", port: 70000, protocol: "ssh" }, c: "x" } }),
    );
    workspaceStore.load();
    await restoreWorkspace();
    expect(host.calls).toHaveLength(0);
    expect(noticeStore.get().notice).toBe("workspace restore: no sessions reconnected");
  });

  it("does nothing without a saved workspace, before the workspace is ready, or while a restore runs", async () => {
    await restoreWorkspace();
    savedWorkspace({ credentialId: undefined });
    setWorkspaceApi(null);
    await restoreWorkspace();
    expect(host.calls).toHaveLength(0);
    setWorkspaceApi(api);
    const asked: PasswordRequest[] = [];
    setPasswordAsker((r) => asked.push(r));
    host.answer("telnet_connect", () => ({ sessionId: "n1" }));
    const first = restoreWorkspace();
    await flush();
    await restoreWorkspace();
    expect(host.callsOf("telnet_connect")).toHaveLength(1);
    // While restoring, changes schedule no save.
    const before = localStorage.getItem(WORKSPACE_KEY);
    vi.useFakeTimers();
    scheduleWorkspaceSave();
    vi.advanceTimersByTime(600);
    vi.useRealTimers();
    expect(localStorage.getItem(WORKSPACE_KEY)).toBe(before);
    asked[0].done();
    await first;
  });
});
