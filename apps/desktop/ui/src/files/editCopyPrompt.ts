// The question asked before a remote file is opened again while its local copy holds a change
// the server does not have: keep the copy (and upload it) or take the server's file (the copy's
// change is kept beside it). One at a time.
import { createQuestionQueue } from "../lib/questionQueue";

export type EditCopyChoice = "mine" | "server" | "cancel";

/** The server's file against what it last got: the same, changed by someone else, or not known. */
export type ServerSide = "same" | "changed" | "unknown";

export interface EditCopyQuestion {
  /** The remote file's name. */
  name: string;
  /** The local copy that holds the change. */
  copy: string;
  /** Whether the server's file was changed by someone else since the copy was taken. */
  server: ServerSide;
}

const questions = createQuestionQueue<EditCopyQuestion, EditCopyChoice>();

export const pendingEditCopy = questions.pending;
export const askEditCopy = questions.ask;
export const answerEditCopy = questions.answer;
export const usePendingEditCopy = questions.usePending;
