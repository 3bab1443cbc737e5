// Signals that a transfer of a session has finished, so its Files panel lists its remote folder again.

type Callback = () => void;

const bySession = new Map<string, Set<Callback>>();

export function onTransferDone(sessionId: string, callback: Callback): () => void {
  let set = bySession.get(sessionId);
  if (!set) bySession.set(sessionId, (set = new Set()));
  set.add(callback);
  return () => {
    const current = bySession.get(sessionId);
    if (!current) return;
    current.delete(callback);
    if (current.size === 0) bySession.delete(sessionId);
  };
}

export function notifyTransferDone(sessionId: string): void {
  for (const cb of [...(bySession.get(sessionId) ?? [])]) cb();
}
