// The question a folder copy asks before it starts when files of its tree exist already at their
// target: how many, and whether to overwrite them, skip them or not copy at all. One at a time.
import { createQuestionQueue } from "../lib/questionQueue";

export type FolderOverwriteDecision = "overwrite" | "skip" | "cancel";

export interface FolderOverwriteQuestion {
  /** The copied folder's name. */
  name: string;
  /** How many of its files exist already at their target. */
  existing: number;
}

const questions = createQuestionQueue<FolderOverwriteQuestion, FolderOverwriteDecision>();

export const answerFolderOverwrite = questions.answer;
export const usePendingFolderOverwrite = questions.usePending;

export function askFolderOverwrite(name: string, existing: number): Promise<FolderOverwriteDecision> {
  return questions.ask({ name, existing });
}

/** "1 file" or "n files". */
export function filesText(n: number): string {
  return `${n} ${n === 1 ? "file" : "files"}`;
}
