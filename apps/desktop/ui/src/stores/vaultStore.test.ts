import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { installFakeVault, type FakeVault } from "../testing/fakeVault";
import { vaultStore } from "./vaultStore";
import { connectionStore, type TreeNode } from "./connectionStore";

let host: FakeHost;
let vault: FakeVault;

const node = (id: string, credentialId?: string): TreeNode => ({
  id,
  kind: "connection",
  name: id,
  host: "h",
  parentId: null,
  ...(credentialId ? { credentialId } : {}),
});

beforeEach(async () => {
  host = installFakeHost();
  vault = installFakeVault(host, {
    exists: true,
    unlocked: true,
    master: "correct horse",
    credentials: [
      { id: "c1", name: "lab", username: "root" },
      { id: "c2", name: "web", username: "deploy" },
    ],
  });
  await vaultStore.refreshVault();
  host.calls.length = 0;
});

describe("vaultStore", () => {
  it("mirrors status and list; locked or missing vaults list nothing", async () => {
    expect(vaultStore.get()).toEqual({
      status: { exists: true, unlocked: true, count: 2 },
      credentials: vault.credentials,
    });
    await vaultStore.lockVault();
    expect(vaultStore.get()).toEqual({ status: { exists: true, unlocked: false, count: 0 }, credentials: [] });
    expect(host.callsOf("vault_list")).toHaveLength(0);
    await vaultStore.resetVault();
    expect(vaultStore.status().exists).toBe(false);
  });

  it("unlock takes the answered list without asking for the status", async () => {
    await vaultStore.lockVault();
    host.calls.length = 0;
    await expect(vaultStore.unlockVault("wrong one")).rejects.toBe("wrong master password or tampered vault");
    expect(vaultStore.isUnlocked()).toBe(false);
    const listener = vi.fn();
    const off = vaultStore.subscribe(listener);
    await vaultStore.unlockVault("correct horse");
    off();
    expect(host.calls.map((c) => c.name)).toEqual(["vault_unlock", "vault_unlock"]);
    expect(vaultStore.status()).toEqual({ exists: true, unlocked: true, count: 2 });
    expect(vaultStore.credentials().map((c) => c.id)).toEqual(["c1", "c2"]);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["", null],
    [undefined, null],
    ["n3w", "n3w"],
  ])("update with the secret %j sends %j", async (secret, sent) => {
    vault.secrets.set("c1", "old");
    await vaultStore.updateCredential("c1", "lab2", "admin", secret);
    expect(host.callsOf("vault_update")).toEqual([{ id: "c1", name: "lab2", username: "admin", secret: sent }]);
    expect(vault.secrets.get("c1")).toBe(sent ?? "old");
    expect(vaultStore.find("c1")).toEqual({ id: "c1", name: "lab2", username: "admin" });
  });

  it("add answers the new summary and refreshes the list", async () => {
    const added = await vaultStore.addCredential("db", "pg", "s3cret");
    expect(vaultStore.credentials()).toContainEqual(added);
    expect(vaultStore.status().count).toBe(3);
  });

  it("removing a credential unlinks the nodes bound to it, and only those", async () => {
    connectionStore.setNodes([node("a", "c1"), node("b", "c2"), node("c")]);
    await vaultStore.removeCredential("c1");
    expect(connectionStore.get().map((n) => n.credentialId)).toEqual([undefined, "c2", undefined]);
    expect("credentialId" in connectionStore.find("a")!).toBe(false);
    expect(host.callsOf("connections_upsert")).toEqual([{ node: node("a") }]);
    expect(vaultStore.credentials().map((c) => c.id)).toEqual(["c2"]);
  });

  it("a reset unlinks every node; a failed reset unlinks nothing", async () => {
    connectionStore.setNodes([node("a", "c1"), node("b", "c2"), node("c")]);
    host.answer("vault_reset", () => Promise.reject("io error: Permission denied (os error 13)"));
    await expect(vaultStore.resetVault()).rejects.toBe("io error: Permission denied (os error 13)");
    expect(connectionStore.get().map((n) => n.credentialId)).toEqual(["c1", "c2", undefined]);
    expect(vaultStore.status().exists).toBe(true);

    installFakeVault(host, { exists: true });
    await vaultStore.resetVault();
    expect(connectionStore.get().every((n) => !("credentialId" in n))).toBe(true);
    expect(host.callsOf("connections_upsert").map((a) => (a.node as TreeNode).id)).toEqual(["a", "b"]);
  });

  it("a master change touches neither status nor list", async () => {
    const before = vaultStore.get();
    await expect(vaultStore.changeMasterPassword("nope nope", "brand new pw")).rejects.toBe(
      "current master password is incorrect",
    );
    await vaultStore.changeMasterPassword("correct horse", "brand new pw");
    expect(vault.master).toBe("brand new pw");
    expect(vaultStore.get()).toBe(before);
    expect(host.calls.map((c) => c.name)).toEqual(["vault_change_master", "vault_change_master"]);
  });

  it("the start-up refresh only logs a failure and keeps the values", async () => {
    const before = vaultStore.get();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    host.answer("vault_status", () => Promise.reject("boom"));
    await vaultStore.refresh();
    expect(log).toHaveBeenCalledWith("vault status:", "boom");
    expect(vaultStore.get()).toBe(before);
    log.mockRestore();
  });
});
