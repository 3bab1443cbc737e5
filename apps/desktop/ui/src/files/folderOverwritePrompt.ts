// The question a folder copy asks before it starts when files of its tree exist already at their
// target: how many, and whether to overwrite them, skip them or not copy at all. One at a time;
// a question asked while another is open waits its turn.
import { useSyncExternalStore } from "react";
import type { Listener } from "../lib/store";

export type FolderOverwriteDecision = "overwrite" | "skip" | "cancel";

export interface FolderOverwriteQuestion {
  /** The copied folder's name. */
  name: string;
  /** How many of its files exist already at their target. */
  existing: number;
}

interface Waiting {
  question: FolderOverwriteQuestion;
  deliver: (decision: FolderOverwriteDecision) => void;
}

const queue: Waiting[] = [];
const listeners = new Set<Listener>();

function changed(): void {
  for (const l of [...listeners]) l();
}

export function pendingFolderOverwrite(): FolderOverwriteQuestion | null {
  return queue[0]?.question ?? null;
}

export function askFolderOverwrite(name: string, existing: number): Promise<FolderOverwriteDecision> {
  return new Promise((deliver) => {
    queue.push({ question: { name, existing }, deliver });
    if (queue.length === 1) changed();
  });
}

export function answerFolderOverwrite(decision: FolderOverwriteDecision): void {
  const head = queue.shift();
  if (!head) return;
  changed();
  head.deliver(decision);
}

function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function usePendingFolderOverwrite(): FolderOverwriteQuestion | null {
  return useSyncExternalStore(subscribe, pendingFolderOverwrite, pendingFolderOverwrite);
}

/** "1 file" or "n files". */
export function filesText(n: number): string {
  return `${n} ${n === 1 ? "file" : "files"}`;
}
