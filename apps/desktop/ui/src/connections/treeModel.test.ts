import type { TreeNode } from "../stores/connectionStore";
import type { SessionRecord } from "../stores/sessionStore";
import {
  addressOf,
  connectionsInFolder,
  filterConnections,
  folderAcceptsDrop,
  folderChoices,
  sessionMatches,
  treeRows,
} from "./treeModel";

const f = (id: string, parentId: string | null = null, name = id): TreeNode => ({ id, kind: "folder", name, parentId });
const c = (id: string, parentId: string | null = null, extra: Partial<TreeNode> = {}): TreeNode => ({
  id,
  kind: "connection",
  name: id,
  parentId,
  ...extra,
});

// Store order is deliberately not tree order.
const nodes: TreeNode[] = [
  c("zeta"),
  f("web"),
  c("alpha", "web", { host: "10.0.0.5", username: "deploy" }),
  f("db"),
  f("inner", "web"),
  c("beta", "inner", { host: "Beta.Example", username: "root" }),
  c("stray", "missing", { host: "lost.example" }),
  c("Alpha", null),
];

describe("tree order", () => {
  it.each([
    {
      collapsed: [],
      rows: ["db@0", "web@0", "inner@1", "beta@2", "alpha@1", "Alpha@0", "zeta@0"],
    },
    { collapsed: ["web"], rows: ["db@0", "web@0", "Alpha@0", "zeta@0"] },
    { collapsed: ["inner"], rows: ["db@0", "web@0", "inner@1", "alpha@1", "Alpha@0", "zeta@0"] },
  ])("folders first, by name, depth first; collapsed $collapsed", ({ collapsed, rows }) => {
    expect(treeRows(nodes, new Set(collapsed)).map((r) => `${r.node.id}@${r.depth}`)).toEqual(rows);
  });

  it("a node whose folder is gone is not drawn, and a parent loop does not hang", () => {
    const looped = [f("a", "b"), f("b", "a"), c("top")];
    expect(treeRows(looped, new Set()).map((r) => r.node.id)).toEqual(["top"]);
  });
});

describe("filter", () => {
  it.each([
    ["BETA", ["beta"]],
    ["  deploy ", ["alpha"]],
    ["lost", ["stray"]],
    ["web", []], // folders are never listed
    ["alpha", ["alpha", "Alpha"]],
  ])("%j → %j", (text, ids) => {
    expect(filterConnections(nodes, text).map((n) => n.id)).toEqual(ids);
  });
});

describe("drop targets", () => {
  it.each([
    ["web", "web", false], // onto itself
    ["inner", "web", false], // onto a folder inside it
    ["db", "web", true],
    ["web", "inner", true], // a child folder may move up into its grandparent
    ["web", "beta", true],
  ])("folder %s takes %s: %s", (folder, dragged, ok) => {
    expect(folderAcceptsDrop(nodes, folder, dragged)).toBe(ok);
  });

  it("an edited folder's choices leave out itself and everything below it", () => {
    expect(folderChoices(nodes, "web").map((n) => n.id)).toEqual(["db"]);
    expect(folderChoices(nodes).map((n) => n.id)).toEqual(["web", "db", "inner"]);
  });
});

describe("connect all", () => {
  it("collects sub-folders' connections before the folder's own; an empty folder gives none", () => {
    expect(connectionsInFolder(nodes, "web").map((n) => n.id)).toEqual(["beta", "alpha"]);
    expect(connectionsInFolder(nodes, "db")).toEqual([]);
  });
});

describe("addresses and live sessions", () => {
  const ssh = c("s", null, { host: "h", username: "u" });
  const tel = c("t", null, { host: "h", protocol: "telnet" });
  const rec = (over: Partial<SessionRecord>): SessionRecord => ({
    id: "x",
    host: "h",
    port: 22,
    username: "u",
    protocol: "ssh",
    connected: true,
    ...over,
  });

  it("shows the protocol's default port, and no user for Telnet", () => {
    expect(addressOf(ssh)).toBe("u@h:22");
    expect(addressOf(c("n", null, { host: "h", port: 2222 }))).toBe("@h:2222");
    expect(addressOf(tel)).toBe("h:23");
  });

  it.each([
    [ssh, rec({}), true],
    [ssh, rec({ connected: false }), false],
    [ssh, rec({ username: "other" }), false],
    [ssh, rec({ port: 2222 }), false],
    [ssh, rec({ protocol: "telnet" }), true], // the protocol is not compared for SSH nodes
    [tel, rec({ protocol: "telnet", port: 23, username: undefined }), true],
    [tel, rec({ protocol: "ssh", port: 23 }), false],
  ])("%#", (node, session, live) => {
    expect(sessionMatches(node, session)).toBe(live);
  });
});
