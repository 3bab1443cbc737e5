// The last quick-connect addresses, newest first.
import { saveLocal } from "./localSave";
import { remoteProtocol, type RemoteProtocol } from "../lib/protocols";
import { isRecord, readStoredList } from "../lib/storedJson";

export interface AddressEntry {
  host: string;
  port: number;
  username: string;
  protocol: RemoteProtocol;
}

const KEY = "ostrel.address.history.v1";
export const ADDRESS_HISTORY_LIMIT = 15;

function sameAddress(a: AddressEntry, b: AddressEntry): boolean {
  return a.protocol === b.protocol && a.host === b.host && a.port === b.port && a.username === b.username;
}

export function readAddressHistory(): AddressEntry[] {
  return readStoredList(KEY)
    .filter(
      (e): e is Record<string, unknown> =>
        isRecord(e) &&
        typeof e.host === "string" &&
        typeof e.port === "number" &&
        typeof e.username === "string",
    )
    .map((e) => ({
      host: e.host as string,
      port: e.port as number,
      username: e.username as string,
      protocol: remoteProtocol(e.protocol),
    }));
}

function write(list: AddressEntry[]) {
  saveLocal(KEY, JSON.stringify(list), "the address history");
}

export function addToAddressHistory(entry: AddressEntry): void {
  if (!entry.host) return;
  const rest = readAddressHistory().filter((e) => !sameAddress(e, entry));
  write([entry, ...rest].slice(0, ADDRESS_HISTORY_LIMIT));
}

export function removeFromAddressHistory(entry: AddressEntry): void {
  write(readAddressHistory().filter((e) => !sameAddress(e, entry)));
}
