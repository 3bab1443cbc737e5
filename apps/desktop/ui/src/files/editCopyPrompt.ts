// The question asked before a remote file is opened again while its local copy holds a change
// the server does not have: keep the copy (and upload it) or take the server's file. One at a
// time.
import { createQuestionQueue } from "../lib/questionQueue";

export type EditCopyChoice = "mine" | "server" | "cancel";

export interface EditCopyQuestion {
  /** The remote file's name. */
  name: string;
  /** The local copy that holds the change. */
  copy: string;
  /** The server's file was changed by someone else since the copy was taken. */
  serverChanged?: boolean;
}

const questions = createQuestionQueue<EditCopyQuestion, EditCopyChoice>();

export const pendingEditCopy = questions.pending;
export const askEditCopy = questions.ask;
export const answerEditCopy = questions.answer;
export const usePendingEditCopy = questions.usePending;
