export type SessionProtocol = "ssh" | "telnet" | "local";

const PREFIX: Record<SessionProtocol, string> = { ssh: "ssh", telnet: "telnet", local: "local" };

/** The word that forms a protocol's command and event names; a missing protocol counts as SSH. */
export function protocolPrefix(protocol: SessionProtocol | undefined | null): string {
  return (protocol && PREFIX[protocol]) || "ssh";
}

export function sessionNames(protocol: SessionProtocol | undefined | null, id: string) {
  const p = protocolPrefix(protocol);
  return {
    write: `${p}_write`,
    resize: `${p}_resize`,
    disconnect: `${p}_disconnect`,
    dataEvent: `${p}-data-${id}`,
    closedEvent: `${p}-closed-${id}`,
  };
}
