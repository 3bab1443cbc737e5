import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeHost, flush, type FakeHost } from "../testing/fakeHost";
import { installFakeVault } from "../testing/fakeVault";
import { connectionStore, type TreeNode } from "../stores/connectionStore";
import { vaultStore } from "../stores/vaultStore";
import {
  PORT_ERROR,
  parsePort,
  applyTemplate,
  buildNode,
  changeProtocol,
  initialEditorState,
  type EditorRequest,
  type EditorState,
} from "./editorModel";
import { readTemplates, TEMPLATES_KEY } from "./templateStore";
import { ConnectionEditor } from "./ConnectionEditor";
import { BulkEditDialog } from "./BulkEditDialog";
import { pressBackdrop } from "../testing/backdrop";

const newConn: EditorRequest = { kind: "connection", parentId: null };
const state = (over: Partial<EditorState>): EditorState => ({ ...initialEditorState(newConn), ...over });
const nodeOf = (req: EditorRequest, s: EditorState, credUser = "") => {
  const r = buildNode(req, s, () => "new-id", credUser);
  return r && "node" in r ? r.node : r;
};

describe("editor rules", () => {
  it.each([
    { why: "SSH without a name is user@host", s: { host: " h ", username: " u " }, node: { name: "u@h", host: "h", port: 22, username: "u", protocol: "ssh" } },
    { why: "Telnet without a name is its host", s: { protocol: "telnet" as const, host: "h", portText: "23" }, node: { name: "h", port: 23, protocol: "telnet" } },
    { why: "empty port text saves the default", s: { host: "h", username: "u", portText: "" }, node: { port: 22 } },
    { why: "port 0 saves the default", s: { host: "h", username: "u", portText: "0" }, node: { port: 22 } },
    { why: "a port is kept", s: { host: "h", username: "u", portText: "2222" }, node: { port: 2222 } },
    {
      why: "Telnet drops user name and credential",
      s: { protocol: "telnet" as const, host: "h", username: "u", credential: "c1", portText: "23" },
      node: { username: undefined, credentialId: undefined },
    },
    { why: "commands are trimmed, empty ones left out", s: { host: "h", username: "u", pre: "  ls \n", post: "   " }, node: { preConnectCommands: "ls", postConnectCommands: undefined } },
    { why: "the credential's user name stands in for the field", s: { host: "h", username: "", credential: "c1" }, cred: "stored", node: { username: "stored", credentialId: "c1", name: "stored@h" } },
  ])("$why", ({ s, node, cred }) => {
    const built = nodeOf(newConn, state(s), cred) as TreeNode;
    expect(built).toMatchObject({ id: "new-id", kind: "connection", parentId: null });
    for (const [k, v] of Object.entries(node)) expect(built[k as keyof TreeNode]).toBe(v);
  });

  it.each([
    ["no host", { host: "  ", username: "u" }, null],
    ["SSH without user", { host: "h", username: " " }, null],
    ["port above 65535", { host: "h", username: "u", portText: "70000" }, { error: PORT_ERROR }],
    ["fractional port", { host: "h", username: "u", portText: "22.5" }, { error: PORT_ERROR }],
    ["negative port", { host: "h", username: "u", portText: "-1" }, { error: PORT_ERROR }],
  ])("nothing is saved: %s", (_why, s, result) => {
    expect(buildNode(newConn, state(s), () => "x")).toEqual(result);
  });

  // The port text as a person may leave it: what is no number, or 0, saves the protocol's default.
  it.each([
    ["", 22, 23],
    ["   ", 22, 23],
    ["22a", 22, 23],
    ["abc", 22, 23],
    ["0x16", 22, 23],
    ["1e3", 22, 23],
    ["0", 22, 23],
    ["00", 22, 23],
    [" 2222 ", 2222, 2222],
    ["+8022", 8022, 8022],
    ["65535", 65535, 65535],
    ["1", 1, 1],
    ["22.0", 22, 22],
    ["22.5", null, null],
    ["-1", null, null],
    ["65536", null, null],
  ])("port text %j saves %s for SSH and %s for Telnet", (text, ssh, telnet) => {
    expect(parsePort(text, "ssh")).toBe(ssh);
    expect(parsePort(text, "telnet")).toBe(telnet);
  });

  it("folders keep only their own keys; an edit keeps the id; a blank name saves nothing", () => {
    const folder: TreeNode = { id: "f1", kind: "folder", name: "Old", parentId: "p" };
    const req: EditorRequest = { kind: "folder", node: folder, parentId: "p" };
    expect(nodeOf(req, { ...initialEditorState(req), name: " New ", credential: "c", host: "ignored" })).toEqual({
      id: "f1",
      kind: "folder",
      name: "New",
      credentialId: "c",
      parentId: "p",
    });
    expect(nodeOf(req, { ...initialEditorState(req), name: "  " })).toBeNull();
  });

  it("opens a Telnet node without a port on 23; switches ports only between the defaults", () => {
    const tel = initialEditorState({ kind: "connection", node: { id: "t", kind: "connection", name: "t", protocol: "telnet", parentId: null }, parentId: null });
    expect(tel.portText).toBe("23");
    expect(changeProtocol(state({ portText: "22" }), "telnet").portText).toBe("23");
    expect(changeProtocol(state({ portText: "2222" }), "telnet").portText).toBe("2222");
    expect(changeProtocol(tel, "ssh").portText).toBe("22");
  });

  it("templates set protocol and port, and for SSH the user and credential; unusable entries are dropped", () => {
    window.localStorage.setItem(
      TEMPLATES_KEY,
      JSON.stringify([{ id: "a", name: "A", protocol: "ssh", port: 2200, username: "ops", credentialId: "c9" }, { id: "t", name: "T", protocol: "telnet" }, null, { name: "no id" }]),
    );
    const templates = readTemplates();
    expect(templates.map((t) => t.id)).toEqual(["a", "t"]);
    const s = state({ name: "keep", host: "keep", username: "me", credential: "c1" });
    expect(applyTemplate(s, templates, "a")).toMatchObject({ name: "keep", host: "keep", protocol: "ssh", portText: "2200", username: "ops", credential: "c9" });
    expect(applyTemplate(s, templates, "t")).toMatchObject({ protocol: "telnet", portText: "23", username: "me", credential: "c1" });
    window.localStorage.setItem(TEMPLATES_KEY, "{broken");
    expect(readTemplates()).toEqual([]);
  });
});

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
  window.localStorage.clear();
});
afterEach(cleanup);

async function withVault(unlocked: boolean, credentials = [{ id: "c1", name: "lab", username: "root" }]) {
  installFakeVault(host, { exists: true, unlocked, master: "master-pw", credentials });
  await act(() => vaultStore.refresh());
}

describe("ConnectionEditor", () => {
  const tree: TreeNode[] = [
    { id: "top", kind: "folder", name: "Top", parentId: null },
    { id: "kid", kind: "folder", name: "Kid", parentId: "top" },
    { id: "other", kind: "folder", name: "Other", parentId: null },
  ];

  it("a folder being edited is never offered as its own folder, nor anything below it", () => {
    connectionStore.setNodes(tree);
    render(<ConnectionEditor request={{ kind: "folder", node: tree[0], parentId: null }} onClose={() => {}} />);
    expect(screen.getByText("Edit folder")).toBeTruthy();
    const select = screen.getByLabelText("Folder") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["(top level)", "Other"]);
  });

  it("a node whose credential was deleted opens on prompt-for-password with the warning", async () => {
    await withVault(true);
    const node: TreeNode = { id: "n", kind: "connection", name: "n", host: "h", username: "u", credentialId: "gone", parentId: null };
    render(<ConnectionEditor request={{ kind: "connection", node, parentId: null }} onClose={() => {}} />);
    expect((screen.getByLabelText("Credential") as HTMLSelectElement).value).toBe("");
    expect(screen.getByText(/Its previous credential no longer exists/)).toBeTruthy();
  });

  it("with a locked vault a bound credential stays, shown as locked", async () => {
    await withVault(false);
    const node: TreeNode = { id: "n", kind: "connection", name: "n", host: "h", username: "u", credentialId: "c1", parentId: null };
    const onClose = vi.fn();
    connectionStore.setNodes([node]);
    render(<ConnectionEditor request={{ kind: "connection", node, parentId: null }} onClose={onClose} />);
    expect(screen.getByText("Uses a stored credential (vault locked)")).toBeTruthy();
    fireEvent.click(screen.getByText("Save"));
    expect(host.callsOf("connections_upsert")[0].node).toMatchObject({ credentialId: "c1" });
    expect(onClose).toHaveBeenCalled();
  });

  it("adds a credential inline, binds it and takes its user name", async () => {
    await withVault(true, []);
    render(<ConnectionEditor request={newConn} onClose={() => {}} />);
    fireEvent.change(screen.getByLabelText("Credential"), { target: { value: "__add__" } });
    fireEvent.click(screen.getByText("Add"));
    expect(screen.getByText("name, username, and password/secret are all required")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("name (e.g. lab root)"), { target: { value: " lab " } });
    fireEvent.change(screen.getByPlaceholderText("username"), { target: { value: " admin " } });
    fireEvent.change(screen.getByPlaceholderText("password / secret"), { target: { value: "s3cret" } });
    fireEvent.keyDown(screen.getByPlaceholderText("password / secret"), { key: "Enter" });
    await act(flush);
    expect(host.callsOf("vault_add")).toEqual([{ name: "lab", username: "admin", secret: "s3cret" }]);
    expect(screen.getByText("admin")).toBeTruthy(); // "Username admin from the selected credential"
    expect((screen.getByLabelText("Credential") as HTMLSelectElement).value).toBe("c1");
    expect(screen.queryByPlaceholderText("password / secret")).toBeNull();
  });

  it("empty required fields each say so beside the field and Save stores nothing; filled, the messages go", () => {
    const onClose = vi.fn();
    render(<ConnectionEditor request={newConn} onClose={onClose} />);
    fireEvent.change(screen.getByPlaceholderText("22"), { target: { value: "22a" } });
    fireEvent.click(screen.getByText("Create"));
    expect(screen.getByText("Enter a host")).toBeTruthy();
    expect(screen.getByText("Enter a username")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByPlaceholderText("10.0.4.17"));
    expect(host.callsOf("connections_upsert")).toEqual([]);
    fireEvent.change(screen.getByPlaceholderText("10.0.4.17"), { target: { value: "h" } });
    expect(screen.queryByText("Enter a host")).toBeNull();
    fireEvent.change(screen.getByPlaceholderText("root"), { target: { value: "u" } });
    fireEvent.click(screen.getByText("Create"));
    expect(host.callsOf("connections_upsert")[0].node).toMatchObject({ host: "h", port: 22, username: "u" });
    expect(onClose).toHaveBeenCalled();
  });

  it("a folder without a name says so", () => {
    render(<ConnectionEditor request={{ kind: "folder", parentId: null }} onClose={() => {}} />);
    fireEvent.click(screen.getByText("Create"));
    expect(screen.getByText("Enter a name")).toBeTruthy();
    expect(host.callsOf("connections_upsert")).toEqual([]);
  });

  it("an out-of-range port shows an error and stores nothing", () => {
    render(<ConnectionEditor request={newConn} onClose={() => {}} />);
    fireEvent.change(screen.getByPlaceholderText("10.0.4.17"), { target: { value: "h" } });
    fireEvent.change(screen.getByPlaceholderText("root"), { target: { value: "u" } });
    fireEvent.change(screen.getByPlaceholderText("22"), { target: { value: "99999" } });
    fireEvent.click(screen.getByText("Create"));
    expect(screen.getByText(PORT_ERROR)).toBeTruthy();
    expect(host.callsOf("connections_upsert")).toEqual([]);
  });
});

describe("BulkEditDialog", () => {
  const nodes: TreeNode[] = [
    { id: "f", kind: "folder", name: "F", parentId: null },
    { id: "a", kind: "connection", name: "a", host: "h", username: "u", credentialId: "c1", parentId: null },
    { id: "t", kind: "connection", name: "t", host: "h", protocol: "telnet", parentId: null },
  ];

  it("one id still says connections; nothing checked, nothing to apply", () => {
    connectionStore.setNodes(nodes);
    render(<BulkEditDialog ids={["a"]} onClose={() => {}} />);
    expect(screen.getByRole("dialog", { name: "Bulk edit connections" })).toBeTruthy();
    expect(screen.getByText("Bulk edit — 1 connections")).toBeTruthy();
    expect(screen.getByText("Apply to 1").hasAttribute("disabled")).toBe(true);
  });

  it("with the vault locked only prompt-for-password applies; it unbinds SSH and warns of Telnet", async () => {
    await withVault(false);
    connectionStore.setNodes(nodes);
    const onClose = vi.fn();
    render(<BulkEditDialog ids={["a", "t", "deleted"]} onClose={onClose} />);
    fireEvent.click(screen.getByLabelText("Change credential"));
    expect((screen.getByLabelText("Credential") as HTMLSelectElement).disabled).toBe(true);
    expect(screen.getByText("Unlock the vault to pick a stored credential.")).toBeTruthy();
    expect(screen.getByText(/Telnet connections in this selection/)).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Move to folder"));
    fireEvent.change(screen.getByLabelText("Target folder"), { target: { value: "f" } });
    fireEvent.click(screen.getByText("Apply to 3"));
    expect(connectionStore.get().map((n) => [n.id, n.parentId, n.credentialId])).toEqual([
      ["f", null, undefined],
      ["a", "f", undefined],
      ["t", "f", undefined],
    ]);
    expect(onClose).toHaveBeenCalled();
  });

  it("Escape and the backdrop close it", () => {
    connectionStore.setNodes(nodes);
    const onClose = vi.fn();
    render(<BulkEditDialog ids={["a"]} onClose={onClose} />);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    pressBackdrop();
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
