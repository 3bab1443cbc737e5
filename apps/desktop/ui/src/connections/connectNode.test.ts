import { installFakeHost, flush, type FakeHost } from "../testing/fakeHost";
import { installFakeVault } from "../testing/fakeVault";
import { connectionStore, type TreeNode } from "../stores/connectionStore";
import { vaultStore } from "../stores/vaultStore";
import { noticeStore, clearError, hideNotice } from "../stores/noticeStore";
import { sessionStore } from "../stores/sessionStore";
import { setPasswordAsker, type PasswordRequest } from "../connect/sessionOpening";
import { connectNode } from "./connectNode";
import { closeVaultDialog, vaultDialogState, vaultDialogUnlocked } from "../vault/vaultDialogState";

const nodes: TreeNode[] = [
  { id: "f", kind: "folder", name: "F", credentialId: "c1", parentId: null },
  { id: "in", kind: "connection", name: "inside", host: "h1", username: "u", parentId: "f" },
  { id: "bare", kind: "connection", name: "bare", host: "h2", parentId: null },
  { id: "tel", kind: "connection", name: "tel", host: "t", protocol: "telnet", parentId: "f" },
];
const byId = (id: string) => nodes.find((n) => n.id === id)!;

let host: FakeHost;
let asked: PasswordRequest[];

beforeEach(async () => {
  host = installFakeHost();
  connectionStore.setNodes(nodes);
  for (const s of sessionStore.list()) sessionStore.removeSession(s.id);
  clearError();
  hideNotice();
  asked = [];
  setPasswordAsker((r) => asked.push(r));
  closeVaultDialog();
  host.answer("ssh_connect", () => ({ status: "connected", sessionId: "s1" }));
  host.answer("telnet_connect", () => ({ sessionId: "t1" }));
});

async function vault(unlocked: boolean) {
  installFakeVault(host, { exists: true, unlocked, master: "master-pw", credentials: [{ id: "c1", name: "n", username: "stored" }] });
  await vaultStore.refresh();
}

describe("connect of a saved node", () => {
  it("Telnet: notice, then telnet_connect with the default port and the node id; no credential", async () => {
    await vault(false);
    connectNode(byId("tel"));
    await flush();
    expect(noticeStore.get().notice).toBe("connecting to tel…");
    expect(host.callsOf("telnet_connect")[0].opts).toMatchObject({ host: "t", port: 23 });
    expect(sessionStore.find("t1")?.sourceNodeId).toBe("tel");
    expect(vaultDialogState.get().open).toBe(false);
  });

  it("SSH inside a folder with a credential connects with the folder's credential", async () => {
    await vault(true);
    connectNode(byId("in"));
    await flush();
    expect(host.callsOf("ssh_connect")[0].opts).toMatchObject({
      host: "h1",
      port: 22,
      username: "u",
      credentialId: "c1",
      sourceNodeId: "in",
    });
    expect(noticeStore.get().notice).toBe("connecting to inside…");
  });

  it("SSH without any credential asks for the password, then connects with it", async () => {
    connectNode(byId("bare"));
    expect(asked).toHaveLength(1);
    expect(asked[0].target).toEqual({ id: "bare", name: "bare", host: "h2", port: 22, username: "" });
    await asked[0].connect({ host: "h2", port: 22, username: "", password: "pw", sourceNodeId: "bare" });
    expect(host.callsOf("ssh_connect")[0].opts).toMatchObject({ password: "pw", sourceNodeId: "bare" });
    asked[0].done();
    await new Promise((r) => setTimeout(r, 0));
  });

  it("prompts for several connections one after another", async () => {
    const other = { ...byId("bare"), id: "bare2", name: "bare2" };
    connectNode(byId("bare"));
    connectNode(other);
    expect(asked.map((r) => r.target.id)).toEqual(["bare"]);
    asked[0].done();
    await new Promise((r) => setTimeout(r, 0));
    expect(asked.map((r) => r.target.id)).toEqual(["bare", "bare2"]);
    asked[1].done();
  });

  it("a failed connect shows the back end's text", async () => {
    await vault(true);
    host.answer("ssh_connect", () => {
      throw "connection failed: refused";
    });
    connectNode(byId("in"));
    await flush();
    await flush();
    expect(noticeStore.get().error).toBe("connection failed: refused");
  });
});

describe("the vault gate", () => {
  it("a locked vault opens the dialog; the unlock connects the waiting node once", async () => {
    await vault(false);
    connectNode(byId("in"));
    expect(vaultDialogState.get()).toMatchObject({ open: true, pending: { node: { id: "in" } } });
    expect(host.callsOf("ssh_connect")).toHaveLength(0);
    await vaultStore.unlockVault("master-pw");
    vaultDialogUnlocked();
    await flush();
    expect(host.callsOf("ssh_connect")).toHaveLength(1);
    expect(host.callsOf("ssh_connect")[0].opts).toMatchObject({ credentialId: "c1" });
    expect(vaultDialogState.get().open).toBe(false);
  });

  it("closing the dialog forgets the node: a later unlock connects nothing", async () => {
    await vault(false);
    connectNode(byId("in"));
    closeVaultDialog();
    await vaultStore.unlockVault("master-pw");
    vaultDialogUnlocked();
    await flush();
    expect(host.callsOf("ssh_connect")).toHaveLength(0);
  });
});
