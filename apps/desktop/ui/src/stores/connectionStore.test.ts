import { flush, installFakeHost, type FakeHost } from "../testing/fakeHost";
import { clearError, noticeStore } from "./noticeStore";
import {
  LEGACY_CONNECTIONS_KEY,
  addNodes,
  applyBulkEdit,
  connectionStore,
  loadConnections,
  newNodeId,
  removeNode,
  resolveCredential,
  treeLoaded,
  unlinkAllCredentials,
  unlinkCredential,
  upsertNode,
  upsertNodes,
  type TreeNode,
} from "./connectionStore";

const folder = (id: string, parentId: string | null = null, extra: Partial<TreeNode> = {}): TreeNode => ({
  id,
  kind: "folder",
  name: `F ${id}`,
  parentId,
  ...extra,
});
const conn = (id: string, parentId: string | null = null, extra: Partial<TreeNode> = {}): TreeNode => ({
  id,
  kind: "connection",
  name: `C ${id}`,
  host: `${id}.example`,
  parentId,
  ...extra,
});

/** A back end that keeps the tree the way the real one does, refusing ports above 65535. */
function backEnd(host: FakeHost, initial: TreeNode[] = []) {
  let stored = initial.map((n) => ({ ...n }));
  host.answer("connections_load", () => stored.map((n) => ({ ...n })));
  host.answer("connections_upsert", ({ node }) => {
    const n = node as TreeNode;
    if (n.port !== undefined && (n.port < 0 || n.port > 65535)) throw "invalid value: integer, expected u16";
    const at = stored.findIndex((s) => s.id === n.id);
    if (at >= 0) stored[at] = n;
    else stored.push(n);
    return null;
  });
  host.answer("connections_remove", ({ id }) => {
    stored = stored.filter((n) => n.id !== id && n.parentId !== id);
    return null;
  });
  return { stored: () => stored };
}

let host: FakeHost;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  host = installFakeHost();
  connectionStore.setNodes([]);
  window.localStorage.clear();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  clearError();
});
afterEach(() => errors.mockRestore());

describe("loadConnections", () => {
  const good = [folder("f"), conn("c", "f", { port: 2222, username: "root" })];
  it.each([
    { why: "stored tree wins over a legacy list", stored: good, legacy: JSON.stringify([conn("x")]), ids: ["f", "c"], upserts: 0, keyKept: false },
    { why: "no legacy key: empty, and nothing sent", stored: [], legacy: null, ids: [], upserts: 0, keyKept: false },
    { why: "legacy text that is not JSON", stored: [], legacy: "[{oops", ids: [], upserts: 0, keyKept: false },
    { why: "legacy JSON that is not an array", stored: [], legacy: JSON.stringify({ id: "a" }), ids: [], upserts: 0, keyKept: false },
    {
      why: "only well-formed legacy elements move",
      stored: [],
      legacy: JSON.stringify([null, 3, { id: 1, kind: "folder", name: "n" }, { id: "k", kind: "other", name: "n" }, good[0], good[1]]),
      ids: ["f", "c"],
      upserts: 2,
      keyKept: false,
    },
    {
      why: "a refused legacy node is skipped and the key kept",
      stored: [],
      legacy: JSON.stringify([conn("a"), conn("bad", null, { port: 70000 }), conn("b")]),
      ids: ["a", "b"],
      upserts: 3,
      keyKept: true,
    },
  ])("$why", async ({ stored, legacy, ids, upserts, keyKept }) => {
    const be = backEnd(host, stored);
    if (legacy !== null) window.localStorage.setItem(LEGACY_CONNECTIONS_KEY, legacy);
    const listener = vi.fn();
    const off = connectionStore.subscribe(listener);
    await loadConnections();
    off();
    expect(connectionStore.get().map((n) => n.id)).toEqual(ids);
    expect(be.stored().map((n) => n.id)).toEqual(ids);
    expect(host.callsOf("connections_upsert")).toHaveLength(upserts);
    expect(window.localStorage.getItem(LEGACY_CONNECTIONS_KEY) !== null).toBe(keyKept);
    expect(listener).toHaveBeenCalled();
  });

  it("migrates one node after another, in array order, then loads again", async () => {
    backEnd(host);
    window.localStorage.setItem(LEGACY_CONNECTIONS_KEY, JSON.stringify([folder("f"), conn("c", "f"), conn("d")]));
    await loadConnections();
    expect(host.calls.map((c) => c.name)).toEqual([
      "connections_load",
      "connections_upsert",
      "connections_upsert",
      "connections_upsert",
      "connections_load",
    ]);
    expect(host.callsOf("connections_upsert").map((a) => (a.node as TreeNode).id)).toEqual(["f", "c", "d"]);
  });

  it("a failed load leaves the list empty and the legacy key in place", async () => {
    host.answer("connections_load", () => {
      throw "expected value at line 1 column 1";
    });
    window.localStorage.setItem(LEGACY_CONNECTIONS_KEY, JSON.stringify([conn("a")]));
    await loadConnections();
    expect(connectionStore.get()).toEqual([]);
    expect(window.localStorage.getItem(LEGACY_CONNECTIONS_KEY)).not.toBeNull();
    expect(errors).toHaveBeenCalledWith("failed to load connections:", "expected value at line 1 column 1");
  });
});

describe("changes", () => {
  it("upsert replaces in place or appends, and sends the node without empty keys", async () => {
    const be = backEnd(host, [conn("a"), conn("b")]);
    await loadConnections();
    const before = connectionStore.get();
    upsertNode({ ...conn("a"), name: "renamed", username: undefined });
    upsertNode(conn("c", "a"));
    expect(connectionStore.get().map((n) => [n.id, n.name])).toEqual([
      ["a", "renamed"],
      ["b", "C b"],
      ["c", "C c"],
    ]);
    expect(before.map((n) => n.name)).toEqual(["C a", "C b"]);
    const sent = host.callsOf("connections_upsert")[0].node as Record<string, unknown>;
    expect("username" in sent).toBe(false);
    expect(sent.parentId).toBeNull();
    await flush();
    expect(be.stored().map((n) => n.id)).toEqual(["a", "b", "c"]);
  });

  it.each([
    ["an upsert", () => upsertNode(conn("p", null, { port: 70000 })), "failed to persist connection:"],
    ["a removal", () => removeNode("a"), "failed to persist connection removal:"],
    ["a bulk edit", () => applyBulkEdit(["a", "b"], { parentId: null, credentialId: "c1" }), "failed to persist connection:"],
  ])("%s the back end refuses shows its text and puts the list back to what it holds", async (_what, change, logged) => {
    const be = backEnd(host, [conn("a"), conn("b")]);
    await loadConnections();
    host.answer("connections_upsert", () => {
      throw "Is a directory (os error 21)";
    });
    host.answer("connections_remove", () => {
      throw "Is a directory (os error 21)";
    });
    const shown = () => connectionStore.get().map((n) => JSON.stringify(n));
    const held = be.stored().map((n) => JSON.stringify(n));
    change();
    expect(shown()).not.toEqual(held);
    await vi.waitFor(() => expect(shown()).toEqual(held));
    expect(noticeStore.get().error).toBe("connections not saved: Is a directory (os error 21)");
    expect(errors).toHaveBeenCalledWith(logged, "Is a directory (os error 21)");
  });

  it.each([
    ["a new folder, and a connection made inside it", () => {
      upsertNode(folder("new"));
      upsertNode(conn("inside", "new"));
    }],
    ["a rename", () => upsertNode({ ...folder("f"), name: "renamed" })],
    ["a move (drag)", () => upsertNode(conn("a", null))],
    ["a removal", () => removeNode("f")],
    ["a bulk edit", () => applyBulkEdit(["a", "b"], { parentId: null, credentialId: "c1" })],
  ])("%s refused while the file is damaged leaves nothing behind, though the list cannot be taken again", async (_what, change) => {
    backEnd(host, [folder("f"), conn("a", "f"), conn("b", "f")]);
    await loadConnections();
    const damaged = "/data/connections.json: expected value at line 1 column 1";
    for (const command of ["connections_load", "connections_upsert", "connections_remove"]) {
      host.answer(command, () => {
        throw damaged;
      });
    }
    const shown = () => connectionStore.get().map((n) => JSON.stringify(n));
    const before = shown();
    change();
    expect(shown()).not.toEqual(before);
    await vi.waitFor(() => expect(shown()).toEqual(before));
    expect(noticeStore.get().error).toBe(`connections not saved: ${damaged}`);
  });

  it("a change the back end takes while the tree is not loaded (the file mended meanwhile) shows the whole tree", async () => {
    host.answer("connections_load", () => {
      throw "/data/connections.json: expected value at line 1 column 1";
    });
    await loadConnections();
    expect(treeLoaded()).toBe(false);
    backEnd(host, [conn("a")]);
    upsertNode(folder("new"));
    await vi.waitFor(() => expect(connectionStore.get().map((n) => n.id)).toEqual(["a", "new"]));
    expect(treeLoaded()).toBe(true);
  });

  it("a batch changes the list once, replaces in place, appends in order and sends each node in order", async () => {
    const be = backEnd(host, [conn("a"), conn("b")]);
    await loadConnections();
    const listener = vi.fn();
    const off = connectionStore.subscribe(listener);
    // A node given twice ends as its last version, in the place of its first.
    upsertNodes([folder("f"), { ...conn("b"), name: "renamed" }, conn("c", "f"), { ...conn("c", "f"), name: "again" }]);
    off();
    expect(listener).toHaveBeenCalledTimes(1);
    const expected = [
      ["a", "C a"],
      ["b", "renamed"],
      ["f", "F f"],
      ["c", "again"],
    ];
    expect(connectionStore.get().map((n) => [n.id, n.name])).toEqual(expected);
    expect(host.callsOf("connections_upsert").map((a) => (a.node as TreeNode).id)).toEqual(["f", "b", "c", "c"]);
    await flush();
    expect(be.stored().map((n) => [n.id, n.name])).toEqual(expected);
  });

  it("a change after a large batch reaches the back end after the whole batch", async () => {
    const be = backEnd(host);
    await loadConnections();
    const many = Array.from({ length: 450 }, (_, i) => conn(`n${i}`));
    upsertNodes(many);
    removeNode("n0");
    upsertNode({ ...conn("n1"), name: "renamed" });
    await vi.waitFor(() => expect(host.callsOf("connections_upsert")).toHaveLength(451));
    const order = host.calls.filter((c) => c.name !== "connections_load").map((c) => c.name === "connections_remove" ? `-${c.args.id}` : (c.args.node as TreeNode).id);
    expect(order).toEqual([...many.map((n) => n.id), "-n0", "n1"]);
    await flush();
    expect(be.stored()).toEqual(connectionStore.get());
  });

  it("a node of a batch the back end refuses shows its text and takes the list back from the back end", async () => {
    backEnd(host, [conn("a")]);
    await loadConnections();
    upsertNodes([conn("b"), conn("bad", null, { port: 70000 }), conn("c")]);
    expect(connectionStore.get().map((n) => n.id)).toEqual(["a", "b", "bad", "c"]);
    await flush();
    await flush();
    expect(connectionStore.get().map((n) => n.id)).toEqual(["a", "b", "c"]);
    expect(noticeStore.get().error).toBe("connections not saved: invalid value: integer, expected u16");
  });

  it("an import the back end refuses leaves none of its nodes, also when the list cannot be taken again", async () => {
    backEnd(host, [conn("a")]);
    await loadConnections();
    host.answer("connections_upsert", ({ node }) => {
      if ((node as TreeNode).id === "i2") throw "cannot save connections.json: Read-only file system (os error 30)";
      return null;
    });
    host.answer("connections_load", () => {
      throw "cannot read connections.json";
    });
    const result = await addNodes([folder("imp"), conn("i1", "imp"), conn("i2", "imp")]);
    expect(result.error).toBe("cannot save connections.json: Read-only file system (os error 30)");
    expect([...result.saved]).toEqual(["imp", "i1"]);
    expect(connectionStore.get().map((n) => n.id)).toEqual(["a", "imp", "i1"]);
    await flush();
    expect(connectionStore.get().map((n) => n.id)).toEqual(["a", "imp", "i1"]);
  });

  it("a change made while the list is taken again is kept", async () => {
    const be = backEnd(host, [conn("a")]);
    await loadConnections();
    const accept = host.callsOf("connections_upsert").length;
    upsertNode(conn("bad", null, { port: 70000 }));
    // The next change goes out while the reload's answer is on its way.
    let answered = false;
    host.answer("connections_load", () => {
      const answer = be.stored().map((n) => ({ ...n }));
      if (!answered) {
        answered = true;
        upsertNode(conn("later"));
      }
      return answer;
    });
    await vi.waitFor(() => expect(connectionStore.get().map((n) => n.id)).toEqual(["a", "later"]));
    expect(host.callsOf("connections_upsert").length).toBe(accept + 2);
  });

  it("removing a folder takes every node below it at once, in one call", () => {
    backEnd(host);
    // Children listed before their parents, so one pass is not enough.
    connectionStore.setNodes([conn("deep", "sub"), folder("sub", "top"), folder("top"), conn("keep"), conn("c", "top")]);
    removeNode("top");
    expect(connectionStore.get().map((n) => n.id)).toEqual(["keep"]);
    expect(host.callsOf("connections_remove")).toEqual([{ id: "top" }]);
  });

  it("new ids are distinct UUIDs, and fall back to a time-based id without randomUUID", () => {
    const a = newNodeId();
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newNodeId()).not.toBe(a);
    vi.stubGlobal("crypto", {});
    try {
      expect(newNodeId()).toMatch(/^n-\d+-[0-9a-z]{1,8}$/);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("resolveCredential", () => {
  const list = [
    folder("outer", null, { credentialId: "cred-outer" }),
    folder("inner", "outer"),
    folder("blank", "inner", { credentialId: "" }),
    conn("own", "inner", { credentialId: "cred-own" }),
    conn("inherits", "blank"),
    conn("orphan", "gone"),
    conn("top"),
    folder("loopA", "loopB"),
    folder("loopB", "loopA"),
    conn("looped", "loopA"),
  ];
  it.each([
    ["own", "cred-own"],
    ["inherits", "cred-outer"],
    ["orphan", undefined],
    ["top", undefined],
    ["looped", undefined],
  ])("%s → %s", (id, expected) => {
    expect(resolveCredential(list.find((n) => n.id === id)!, list)).toBe(expected);
  });
});

describe("bulk edit and unlinking", () => {
  beforeEach(() => {
    backEnd(host);
    connectionStore.setNodes([
      folder("f", null, { credentialId: "k1" }),
      conn("ssh", null, { credentialId: "k1" }),
      conn("tel", "f", { protocol: "telnet", port: 23 }),
      conn("other", null, { credentialId: "k2" }),
    ]);
  });
  const byId = (id: string) => connectionStore.find(id)!;

  it.each([
    { changes: { parentId: "f" }, ssh: { parentId: "f", credentialId: "k1" }, tel: { parentId: "f", credentialId: undefined } },
    { changes: { credentialId: "k9" }, ssh: { parentId: null, credentialId: "k9" }, tel: { parentId: "f", credentialId: undefined } },
    { changes: { credentialId: null }, ssh: { parentId: null, credentialId: undefined }, tel: { parentId: "f", credentialId: undefined } },
    { changes: { parentId: null, credentialId: "k3" }, ssh: { parentId: null, credentialId: "k3" }, tel: { parentId: null, credentialId: undefined } },
  ])("applyBulkEdit $changes", ({ changes, ssh, tel }) => {
    applyBulkEdit(["tel", "ssh", "f", "deleted"], changes);
    expect({ parentId: byId("ssh").parentId, credentialId: byId("ssh").credentialId }).toEqual(ssh);
    expect({ parentId: byId("tel").parentId, credentialId: byId("tel").credentialId }).toEqual(tel);
    expect("credentialId" in byId("ssh")).toBe(ssh.credentialId !== undefined);
    // Every selected connection is stored again, in list order; folders and unknown ids are not.
    expect(host.callsOf("connections_upsert").map((a) => (a.node as TreeNode).id)).toEqual(["ssh", "tel"]);
    expect(byId("f").credentialId).toBe("k1");
  });

  it("unlinkCredential and unlinkAllCredentials drop the key from the bound nodes only", () => {
    unlinkCredential("k1");
    expect(host.callsOf("connections_upsert").map((a) => (a.node as TreeNode).id)).toEqual(["f", "ssh"]);
    expect(connectionStore.get().map((n) => n.credentialId)).toEqual([undefined, undefined, undefined, "k2"]);
    unlinkAllCredentials();
    expect(host.callsOf("connections_upsert").map((a) => (a.node as TreeNode).id)).toEqual(["f", "ssh", "other"]);
    expect(connectionStore.get().every((n) => !("credentialId" in n))).toBe(true);
  });
});
