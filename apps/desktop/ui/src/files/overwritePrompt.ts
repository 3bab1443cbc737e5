// The "File already exists" question, asked one at a time.
import { createQuestionQueue } from "../lib/questionQueue";

export type OverwriteDecision = "skip" | "overwrite";

export interface OverwriteAnswer {
  decision: OverwriteDecision;
  applyToAll: boolean;
}

export interface OverwriteQuestion {
  name: string;
  allowApplyToAll: boolean;
}

const questions = createQuestionQueue<OverwriteQuestion, OverwriteAnswer>();

export const usePendingOverwrite = questions.usePending;

export function askOverwrite(name: string, allowApplyToAll = false): Promise<OverwriteAnswer> {
  return questions.ask({ name, allowApplyToAll });
}

export function answerOverwrite(decision: OverwriteDecision, applyToAll: boolean): void {
  questions.answer({ decision, applyToAll });
}
