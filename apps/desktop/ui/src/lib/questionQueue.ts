// A question put to the user in a dialog, one at a time: a question asked while another is open
// waits its turn, so no caller is left without an answer.
import { useSyncExternalStore } from "react";
import type { Listener } from "./store";

export interface QuestionQueue<Q, A> {
  /** Resolves with the user's answer once this question's turn has come and it was answered. */
  ask(question: Q): Promise<A>;
  /** Answers the question shown now; nothing when none is. */
  answer(answer: A): void;
  /** The question shown now. */
  pending(): Q | null;
  subscribe(listener: Listener): () => void;
  usePending(): Q | null;
}

export function createQuestionQueue<Q, A>(): QuestionQueue<Q, A> {
  const queue: { question: Q; deliver: (answer: A) => void }[] = [];
  const listeners = new Set<Listener>();
  const changed = () => {
    for (const l of [...listeners]) l();
  };
  const pending = () => queue[0]?.question ?? null;
  const subscribe = (listener: Listener) => {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  };
  return {
    ask: (question) =>
      new Promise((deliver) => {
        queue.push({ question, deliver });
        if (queue.length === 1) changed();
      }),
    answer(answer) {
      const head = queue.shift();
      if (!head) return;
      changed();
      head.deliver(answer);
    },
    pending,
    subscribe,
    usePending: () => useSyncExternalStore(subscribe, pending, pending),
  };
}
