// What the page knows about each kind of terminal session: its name in the protocol choosers,
// the port an address takes when it gives none, and what the session offers beyond a terminal.
// A session's command and event names are formed from its protocol's own name.

/** A protocol that reaches a host at an address (what a saved connection or a typed address names). */
export type RemoteProtocol = "ssh" | "telnet";
/** Every kind of terminal session: the remote protocols and the local shell. */
export type SessionProtocol = RemoteProtocol | "local";

interface Capabilities {
  /** The session has a file channel: the Files panel and its transfers. */
  files: boolean;
  /** Typed keys can go to every connected session of the kind at once. */
  broadcast: boolean;
  /** The session logs in with a user name and a password or a stored credential. */
  credentials: boolean;
}

interface RemoteFacts extends Capabilities {
  /** The name shown in the protocol choosers. */
  label: string;
  defaultPort: number;
}

export const PROTOCOLS = {
  ssh: { label: "SSH", defaultPort: 22, files: true, broadcast: true, credentials: true },
  telnet: { label: "Telnet", defaultPort: 23, files: false, broadcast: false, credentials: false },
  local: { files: false, broadcast: false, credentials: false },
} as const satisfies Record<RemoteProtocol, RemoteFacts> & { local: Capabilities };

/** The remote protocols in the choosers' order. */
export const REMOTE_PROTOCOLS: readonly RemoteProtocol[] = ["ssh", "telnet"];

export function isRemoteProtocol(value: unknown): value is RemoteProtocol {
  return (REMOTE_PROTOCOLS as readonly unknown[]).includes(value);
}

/** A stored or received protocol as a remote one: "telnet" is Telnet, anything else SSH. */
export function remoteProtocol(value: unknown): RemoteProtocol {
  return value === "telnet" ? "telnet" : "ssh";
}

/** The facts of a protocol; a missing one counts as SSH, an unknown one has none. */
function factsOf(protocol: SessionProtocol | undefined | null): Capabilities | undefined {
  return PROTOCOLS[protocol ?? "ssh"];
}

/** Whether a session of the protocol (a missing one counts as SSH) offers the capability. */
export function offers(protocol: SessionProtocol | undefined | null, capability: keyof Capabilities): boolean {
  return factsOf(protocol)?.[capability] ?? false;
}

export function defaultPort(protocol: RemoteProtocol): number {
  return PROTOCOLS[protocol].defaultPort;
}

/** The port text after a protocol change: another protocol's default port follows the protocol, anything else stays. */
export function portAfterProtocolChange(port: string, next: RemoteProtocol): string {
  const isOtherDefault = REMOTE_PROTOCOLS.some((p) => p !== next && port === String(defaultPort(p)));
  return isOtherDefault ? String(defaultPort(next)) : port;
}

/** A session's command and event names (`ssh_write`, `ssh-data-{id}`); a missing or unknown protocol counts as SSH. */
export function sessionNames<P extends SessionProtocol>(protocol: P | undefined | null, id: string) {
  const p = protocol != null && Object.hasOwn(PROTOCOLS, protocol) ? protocol : "ssh";
  return {
    write: `${p}_write` as const,
    resize: `${p}_resize` as const,
    disconnect: `${p}_disconnect` as const,
    dataEvent: `${p}-data-${id}`,
    closedEvent: `${p}-closed-${id}`,
  };
}
