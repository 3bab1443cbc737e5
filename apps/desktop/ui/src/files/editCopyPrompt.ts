// The question asked before a remote file is opened again while its local copy holds a change
// the server does not have: keep the copy (and upload it) or take the server's file. One at a
// time; a question asked while another is open waits its turn.
import { useSyncExternalStore } from "react";
import type { Listener } from "../lib/store";

export type EditCopyChoice = "mine" | "server" | "cancel";

export interface EditCopyQuestion {
  /** The remote file's name. */
  name: string;
  /** The local copy that holds the change. */
  copy: string;
}

interface Waiting {
  question: EditCopyQuestion;
  deliver: (choice: EditCopyChoice) => void;
}

const queue: Waiting[] = [];
const listeners = new Set<Listener>();

function changed(): void {
  for (const l of [...listeners]) l();
}

export function pendingEditCopy(): EditCopyQuestion | null {
  return queue[0]?.question ?? null;
}

export function askEditCopy(question: EditCopyQuestion): Promise<EditCopyChoice> {
  return new Promise((deliver) => {
    queue.push({ question, deliver });
    if (queue.length === 1) changed();
  });
}

export function answerEditCopy(choice: EditCopyChoice): void {
  const head = queue.shift();
  if (!head) return;
  changed();
  head.deliver(choice);
}

function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function usePendingEditCopy(): EditCopyQuestion | null {
  return useSyncExternalStore(subscribe, pendingEditCopy, pendingEditCopy);
}
