// An in-memory vault behind the fake host, answering the vault commands as the back end does,
// with the back end's own error texts.
import texts from "../../../../../libs/ostrel-vault/vault_texts.json";
import type { FakeHost } from "./fakeHost";

export interface FakeVault {
  exists: boolean;
  unlocked: boolean;
  master: string;
  secrets: Map<string, string>;
  credentials: Array<{ id: string; name: string; username: string }>;
}

export function installFakeVault(host: FakeHost, start: Partial<FakeVault> = {}): FakeVault {
  const v: FakeVault = { exists: false, unlocked: false, master: "", secrets: new Map(), credentials: [], ...start };
  let next = v.credentials.length;
  const locked = () => {
    if (!v.unlocked) throw texts.vaultLocked;
  };
  const sorted = () => [...v.credentials].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const tooShort = (m: unknown) => [...String(m)].length < 8;
  host.answer("vault_status", () => ({
    exists: v.exists,
    unlocked: v.unlocked,
    count: v.unlocked ? v.credentials.length : 0,
  }));
  host.answer("vault_create", ({ master }) => {
    if (v.exists) throw texts.vaultExists;
    if (tooShort(master)) throw texts.masterTooShort;
    Object.assign(v, { exists: true, unlocked: true, master, credentials: [] });
    return null;
  });
  host.answer("vault_unlock", ({ master }) => {
    if (!v.exists) throw `${texts.ioErrorPrefix}No such file or directory (os error 2)`;
    if (master !== v.master) throw texts.wrongPassword;
    v.unlocked = true;
    return sorted();
  });
  host.answer("vault_lock", () => {
    v.unlocked = false;
    return null;
  });
  host.answer("vault_list", () => {
    locked();
    return sorted();
  });
  host.answer("vault_add", ({ name, username, secret }) => {
    locked();
    const c = { id: `c${++next}`, name: String(name), username: String(username) };
    v.credentials.push(c);
    v.secrets.set(c.id, String(secret));
    return c;
  });
  host.answer("vault_update", ({ id, name, username, secret }) => {
    locked();
    const c = v.credentials.find((x) => x.id === id);
    if (!c) throw texts.credentialGone;
    Object.assign(c, { name, username });
    if (secret !== null) v.secrets.set(c.id, String(secret));
    return { ...c };
  });
  host.answer("vault_remove", ({ id }) => {
    locked();
    v.credentials = v.credentials.filter((c) => c.id !== id);
    v.secrets.delete(String(id));
    return null;
  });
  host.answer("vault_change_master", ({ current, newMaster }) => {
    if (tooShort(newMaster)) throw texts.masterTooShort;
    if (!v.exists || current !== v.master) throw texts.currentIncorrect;
    locked();
    v.master = String(newMaster);
    return null;
  });
  host.answer("vault_reset", () => {
    Object.assign(v, { exists: false, unlocked: false, master: "", credentials: [] });
    v.secrets.clear();
    return null;
  });
  return v;
}
