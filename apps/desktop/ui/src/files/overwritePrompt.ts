// The "File already exists" question: one at a time; a question asked while another is open
// waits its turn, so no caller is left without an answer.
import { useSyncExternalStore } from "react";
import type { Listener } from "../lib/store";

export type OverwriteDecision = "skip" | "overwrite";

export interface OverwriteAnswer {
  decision: OverwriteDecision;
  applyToAll: boolean;
}

export interface OverwriteQuestion {
  name: string;
  allowApplyToAll: boolean;
}

interface Waiting {
  question: OverwriteQuestion;
  deliver: (answer: OverwriteAnswer) => void;
}

const queue: Waiting[] = [];
const listeners = new Set<Listener>();

function changed(): void {
  for (const l of [...listeners]) l();
}

export function pendingOverwrite(): OverwriteQuestion | null {
  return queue[0]?.question ?? null;
}

export function askOverwrite(name: string, allowApplyToAll = false): Promise<OverwriteAnswer> {
  return new Promise((deliver) => {
    queue.push({ question: { name, allowApplyToAll }, deliver });
    if (queue.length === 1) changed();
  });
}

export function answerOverwrite(decision: OverwriteDecision, applyToAll: boolean): void {
  const head = queue.shift();
  if (!head) return;
  changed();
  head.deliver({ decision, applyToAll });
}

export function subscribeOverwrite(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function usePendingOverwrite(): OverwriteQuestion | null {
  return useSyncExternalStore(subscribeOverwrite, pendingOverwrite, pendingOverwrite);
}
