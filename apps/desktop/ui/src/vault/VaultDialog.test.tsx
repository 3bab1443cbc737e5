import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeHost, flush, type FakeHost } from "../testing/fakeHost";
import { installFakeVault, type FakeVault } from "../testing/fakeVault";
import { vaultStore } from "../stores/vaultStore";
import { connectionStore, type TreeNode } from "../stores/connectionStore";
import { VaultDialog } from "./VaultDialog";
import { DELETE_ARM_MS } from "../components/TwoPressDelete";
import { VaultDialogHost } from "./VaultDialogHost";
import { VaultButton } from "./VaultButton";
import { openVaultDialog, openVaultForConnection, resetVaultStartCheck, vaultDialogState } from "./vaultDialogState";
import { giveLayoutRoom } from "../testing/layoutRoom";
import { pressBackdrop } from "../testing/backdrop";

giveLayoutRoom();

let host: FakeHost;
let vault: FakeVault;
const MASTER = "correct horse";

async function setup(start: Partial<FakeVault>) {
  host = installFakeHost();
  vault = installFakeVault(host, start);
  await vaultStore.refreshVault();
}

const unlockedWith = (...creds: Array<[string, string, string]>) => ({
  exists: true,
  unlocked: true,
  master: MASTER,
  credentials: creds.map(([id, name, username]) => ({ id, name, username })),
});

function renderDialog() {
  const onClose = vi.fn();
  const onUnlocked = vi.fn();
  render(<VaultDialog onClose={onClose} onUnlocked={onUnlocked} />);
  return { onClose, onUnlocked };
}

const title = () => document.querySelector(".modal-title")?.textContent;
const errorBoxes = () => [...document.querySelectorAll(".modal-error")].map((e) => e.textContent);

async function type(el: Element, value: string) {
  await act(async () => {
    fireEvent.change(el, { target: { value } });
  });
}

async function click(el: Element) {
  await act(async () => {
    fireEvent.click(el);
    await flush();
  });
}

async function submit(el: Element) {
  await act(async () => {
    fireEvent.submit(el.closest("form")!);
    await flush();
  });
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("VaultDialog: create and unlock", () => {
  it.each([
    ["mismatched confirmation", "longenough", "longenougH", "passwords do not match", false],
    ["fewer than 8 characters the browser counts as 8", "🔑🔑🔑🔑", "🔑🔑🔑🔑", "master password must be at least 8 characters", true],
  ])("create with a %s shows the error and stays", async (_, master, confirm, text, sent) => {
    await setup({});
    const { onUnlocked } = renderDialog();
    expect(title()).toBe("Create vault");
    await type(screen.getByLabelText("Master password (min. 8 characters)"), master);
    await type(screen.getByLabelText("Confirm master password"), confirm);
    await submit(screen.getByText("Create vault", { selector: "button" }));
    expect(errorBoxes()).toEqual([text]);
    expect(host.callsOf("vault_create")).toHaveLength(sent ? 1 : 0);
    expect(onUnlocked).not.toHaveBeenCalled();
    expect(vault.exists).toBe(false);
  });

  it("create turns the dialog into the manage view and reports the unlock", async () => {
    await setup({});
    const { onUnlocked } = renderDialog();
    expect(document.activeElement).toBe(screen.getByLabelText("Master password (min. 8 characters)"));
    await type(screen.getByLabelText("Master password (min. 8 characters)"), MASTER);
    await type(screen.getByLabelText("Confirm master password"), MASTER);
    await submit(screen.getByText("Create vault", { selector: "button" }));
    expect(host.callsOf("vault_create")).toEqual([{ master: MASTER }]);
    expect(onUnlocked).toHaveBeenCalledTimes(1);
    expect(title()).toBe("Vault");
    expect(screen.getByText("No credentials yet — add one below.")).toBeTruthy();
  });

  it("unlock: a wrong password shows the back end's text, the right one opens the manage view; lock returns", async () => {
    await setup({ ...unlockedWith(["c1", "lab", "root"]), unlocked: false });
    const { onUnlocked } = renderDialog();
    expect(title()).toBe("Unlock vault");
    const field = screen.getByLabelText("Master password");
    await type(field, "not it at all");
    await submit(field);
    expect(errorBoxes()).toEqual(["wrong master password or tampered vault"]);
    expect(onUnlocked).not.toHaveBeenCalled();

    await type(field, MASTER);
    await submit(field);
    expect(onUnlocked).toHaveBeenCalledTimes(1);
    expect(title()).toBe("Vault");
    expect(errorBoxes()).toEqual([]);
    expect(screen.getByText("lab")).toBeTruthy();

    await click(screen.getByText("Lock vault"));
    expect(title()).toBe("Unlock vault");
    expect((screen.getByLabelText("Master password") as HTMLInputElement).value).toBe("");
  });

  it("opened before the first status answer: create meets the existing vault, then the unlock view follows", async () => {
    host = installFakeHost();
    vault = installFakeVault(host, { ...unlockedWith(), unlocked: false });
    await act(async () => {
      await vaultStore.resetVault().catch(() => {});
    });
    Object.assign(vault, { exists: true, master: MASTER });
    renderDialog();
    expect(title()).toBe("Create vault");
    await type(screen.getByLabelText("Master password (min. 8 characters)"), MASTER);
    await type(screen.getByLabelText("Confirm master password"), MASTER);
    await submit(screen.getByText("Create vault", { selector: "button" }));
    expect(errorBoxes()).toEqual(["a vault already exists"]);
    await act(() => vaultStore.refreshVault());
    expect(title()).toBe("Unlock vault");
  });
});

describe("VaultDialog: reset", () => {
  it.each(["delete", "DELETE ", " DELETE", "DELET"])("the word %j leaves the button disabled", async (word) => {
    await setup({ ...unlockedWith(), unlocked: false });
    renderDialog();
    await click(screen.getByText("Forgot password? Delete vault and create a new one"));
    await type(screen.getByLabelText("Type DELETE to confirm"), word);
    expect((screen.getByText("Delete vault & start over") as HTMLButtonElement).disabled).toBe(true);
  });

  it("DELETE resets the vault, unlinks every node and shows the create view; a failure stays in the section", async () => {
    await setup({ ...unlockedWith(["c1", "lab", "root"]), unlocked: false });
    connectionStore.setNodes([
      { id: "a", kind: "connection", name: "a", credentialId: "c1", parentId: null },
      { id: "f", kind: "folder", name: "f", credentialId: "c9", parentId: null },
    ]);
    renderDialog();
    await click(screen.getByText("Forgot password? Delete vault and create a new one"));
    expect(document.activeElement).toBe(screen.getByLabelText("Type DELETE to confirm"));
    await type(screen.getByLabelText("Type DELETE to confirm"), "DELETE");

    host.answer("vault_reset", () => Promise.reject("io error: Permission denied (os error 13)"));
    await click(screen.getByText("Delete vault & start over"));
    expect(document.querySelector(".vault-reset-confirm .modal-error")?.textContent).toBe(
      "io error: Permission denied (os error 13)",
    );
    expect(connectionStore.get().map((n) => n.credentialId)).toEqual(["c1", "c9"]);

    installFakeVault(host, { exists: true });
    await click(screen.getByText("Delete vault & start over"));
    expect(title()).toBe("Create vault");
    expect(connectionStore.get().some((n) => "credentialId" in n)).toBe(false);
  });

  it("Cancel collapses the section and forgets the typed word", async () => {
    await setup({ ...unlockedWith(), unlocked: false });
    renderDialog();
    await click(screen.getByText("Forgot password? Delete vault and create a new one"));
    await type(screen.getByLabelText("Type DELETE to confirm"), "DELETE");
    await click(screen.getAllByText("Cancel")[1]);
    await click(screen.getByText("Forgot password? Delete vault and create a new one"));
    expect((screen.getByLabelText("Type DELETE to confirm") as HTMLInputElement).value).toBe("");
  });
});

describe("VaultDialog: manage", () => {
  it("adds with trimmed name and user and the secret as typed, then clears the form", async () => {
    await setup(unlockedWith());
    renderDialog();
    const name = screen.getByPlaceholderText("name (e.g. lab root)");
    await type(name, "  lab root ");
    await type(screen.getByPlaceholderText("username"), " root ");
    await type(screen.getByPlaceholderText("password / secret"), " s3cret ");
    await submit(name);
    expect(host.callsOf("vault_add")).toEqual([{ name: "lab root", username: "root", secret: " s3cret " }]);
    expect(screen.getByText("lab root")).toBeTruthy();
    expect((name as HTMLInputElement).value).toBe("");
    expect((screen.getByPlaceholderText("password / secret") as HTMLInputElement).value).toBe("");
  });

  it("an add refused by the back end shows its text in the main error box", async () => {
    await setup(unlockedWith());
    renderDialog();
    host.answer("vault_add", () => Promise.reject("io error: No space left on device (os error 28)"));
    const name = screen.getByPlaceholderText("name (e.g. lab root)");
    await type(name, "x");
    await submit(name);
    expect(errorBoxes()).toEqual(["io error: No space left on device (os error 28)"]);
  });

  it("edit with a blank password keeps the secret; a failure shows in the row", async () => {
    await setup(unlockedWith(["c1", "lab", "root"]));
    vault.secrets.set("c1", "old secret");
    renderDialog();
    await click(screen.getByLabelText("Edit lab"));
    expect(document.activeElement).toBe(screen.getByLabelText("name"));
    expect((screen.getByLabelText("username") as HTMLInputElement).value).toBe("root");
    await type(screen.getByLabelText("name"), " lab 2 ");

    host.answer("vault_update", () => Promise.reject("stored credential no longer exists"));
    await click(screen.getByText("Save"));
    expect(document.querySelector(".vault-row-edit .modal-error")?.textContent).toBe(
      "stored credential no longer exists",
    );

    installFakeVault(host, { ...unlockedWith(["c1", "lab", "root"]), secrets: vault.secrets });
    await click(screen.getByText("Save"));
    expect(host.callsOf("vault_update").at(-1)).toEqual({ id: "c1", name: "lab 2", username: "root", secret: null });
    expect(vault.secrets.get("c1")).toBe("old secret");
    expect(screen.queryByLabelText("name")).toBeNull();
    expect(screen.getByText("lab 2")).toBeTruthy();
  });

  it("delete takes two clicks within 3 seconds; a late second click only arms again", async () => {
    vi.useFakeTimers();
    await setup(unlockedWith(["c1", "lab", "root"], ["c2", "web", "deploy"]));
    connectionStore.setNodes([{ id: "a", kind: "connection", name: "a", credentialId: "c1", parentId: null }]);
    renderDialog();
    const del = () => screen.getByLabelText("Delete lab");
    await click(del());
    expect(del().className).toBe("icon-btn danger confirming");
    expect(del().title).toBe("Click again to delete");
    await act(async () => {
      vi.advanceTimersByTime(DELETE_ARM_MS + 1);
    });
    expect(del().title).toBe("Delete credential");
    await click(del());
    await click(screen.getByLabelText("Delete web")); // arming another row moves the mark
    expect(del().title).toBe("Delete credential");
    expect(host.callsOf("vault_remove")).toHaveLength(0);

    await click(del());
    await act(async () => {
      vi.advanceTimersByTime(DELETE_ARM_MS - 10);
    });
    await click(del());
    expect(host.callsOf("vault_remove")).toEqual([{ id: "c1" }]);
    expect(screen.queryByText("lab")).toBeNull();
    expect(connectionStore.find("a")?.credentialId).toBeUndefined();
  });

  it.each([
    ["new passwords that differ", MASTER, "brand new pw", "brand new pW", "new passwords do not match", 0],
    ["a wrong current password", "wrong current", "brand new pw", "brand new pw", "current master password is incorrect", 1],
  ])("change with %s shows the error and changes nothing", async (_, current, next, confirm, text, sent) => {
    await setup(unlockedWith(["c1", "lab", "root"]));
    renderDialog();
    await click(screen.getByText("Change master password"));
    await type(screen.getByPlaceholderText("current master password"), current);
    await type(screen.getByPlaceholderText("new master password"), next);
    await type(screen.getByPlaceholderText("confirm new password"), confirm);
    await submit(screen.getByPlaceholderText("current master password"));
    expect(errorBoxes()).toEqual([text]);
    expect(host.callsOf("vault_change_master")).toHaveLength(sent);
    expect(vault.master).toBe(MASTER);
    expect(vaultStore.status()).toEqual({ exists: true, unlocked: true, count: 1 });
  });

  it("a successful change closes the form and says so", async () => {
    await setup(unlockedWith());
    renderDialog();
    await click(screen.getByText("Change master password"));
    await type(screen.getByPlaceholderText("current master password"), MASTER);
    await type(screen.getByPlaceholderText("new master password"), "brand new pw");
    await type(screen.getByPlaceholderText("confirm new password"), "brand new pw");
    await submit(screen.getByPlaceholderText("current master password"));
    expect(vault.master).toBe("brand new pw");
    expect(screen.queryByPlaceholderText("current master password")).toBeNull();
    expect(screen.getByText("Master password changed.")).toBeTruthy();
    await click(screen.getByText("Change master password"));
    expect(screen.queryByText("Master password changed.")).toBeNull();
    expect((screen.getByPlaceholderText("current master password") as HTMLInputElement).value).toBe("");
  });
});

describe("opening and closing the vault dialog", () => {
  beforeEach(() => resetVaultStartCheck());
  const isOpen = () => vaultDialogState.get().open;

  it("no vault at start: nothing opens", async () => {
    await setup({});
    render(<VaultDialogHost />);
    expect(isOpen()).toBe(false);
  });

  it("a locked vault at start opens the unlock view once; Cancel closes it for the run", async () => {
    host = installFakeHost();
    vault = installFakeVault(host, { ...unlockedWith(), unlocked: false });
    await act(() => vaultStore.resetVault()); // the store starts with no vault
    Object.assign(vault, { exists: true, master: MASTER });
    render(<VaultDialogHost />);
    expect(isOpen()).toBe(false);
    await act(() => vaultStore.refreshVault());
    expect(title()).toBe("Unlock vault");
    await click(screen.getByText("Cancel"));
    expect(isOpen()).toBe(false);
    await act(() => vaultStore.refreshVault());
    expect(isOpen()).toBe(false);
  });

  it("a dialog opened at start closes after the unlock; one opened by the button stays", async () => {
    await setup({ ...unlockedWith(), unlocked: false });
    render(<VaultDialogHost />);
    await type(screen.getByLabelText("Master password"), MASTER);
    await submit(screen.getByLabelText("Master password"));
    expect(isOpen()).toBe(false);

    await act(() => vaultStore.lockVault());
    render(<VaultButton />);
    await click(screen.getByText("Vault"));
    await type(screen.getByLabelText("Master password"), MASTER);
    await submit(screen.getByLabelText("Master password"));
    expect(title()).toBe("Vault");
    await act(async () => {
      fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    });
    expect(isOpen()).toBe(false);
  });

  it("a connection waiting for the vault connects after the unlock without a further click", async () => {
    await setup({ ...unlockedWith(), unlocked: false });
    render(<VaultDialogHost />);
    await act(async () => {
      pressBackdrop();
    });
    const node: TreeNode = { id: "n", kind: "connection", name: "box", credentialId: "c1", parentId: null };
    const connect = vi.fn();
    act(() => openVaultForConnection(node, connect));
    await type(screen.getByLabelText("Master password"), MASTER);
    await submit(screen.getByLabelText("Master password"));
    expect(connect).toHaveBeenCalledWith(node);
    expect(vaultDialogState.get()).toEqual({ open: false, pending: null, autoOpened: false });
  });

  it("closing drops a waiting connection", async () => {
    await setup({ ...unlockedWith(), unlocked: false });
    act(() => openVaultDialog());
    const connect = vi.fn();
    act(() => openVaultForConnection({ id: "n", kind: "connection", name: "n", parentId: null }, connect));
    render(<VaultDialogHost />);
    await click(screen.getByTitle("Close"));
    expect(vaultDialogState.get().pending).toBeNull();
    act(() => openVaultDialog());
    await type(screen.getByLabelText("Master password"), MASTER);
    await submit(screen.getByLabelText("Master password"));
    expect(connect).not.toHaveBeenCalled();
  });
});

describe("VaultButton", () => {
  it.each([
    [{}, "Create a credential vault", "btn-ghost vault-toggle"],
    [{ ...unlockedWith(["c1", "a", "b"]), unlocked: false }, "Vault locked — click to unlock", "btn-ghost vault-toggle"],
    [unlockedWith(["c1", "a", "b"]), "Vault unlocked — 1 credential", "btn-ghost vault-toggle unlocked"],
    [unlockedWith(["c1", "a", "b"], ["c2", "c", "d"]), "Vault unlocked — 2 credentials", "btn-ghost vault-toggle unlocked"],
    [unlockedWith(), "Vault unlocked — 0 credentials", "btn-ghost vault-toggle unlocked"],
  ])("%j reads %j", async (start, tip, cls) => {
    await setup(start);
    render(<VaultButton />);
    const b = screen.getByText("Vault");
    expect([b.title, b.className]).toEqual([tip, cls]);
  });
});
