// The question a folder copy asks before it starts when its tree meets anything at the target
// that the user should know of: files that exist already (overwrite them, skip them, or not copy
// at all), entries that cannot be copied (name clashes, folders that may not be read: left out),
// and receiving folders that cannot be listed. One at a time.
import type { CopySurvey } from "../lib/commands";
import { createQuestionQueue } from "../lib/questionQueue";

export type FolderOverwriteDecision = "overwrite" | "skip" | "cancel";

export interface FolderOverwriteQuestion {
  /** The copied folder's name. */
  name: string;
  survey: CopySurvey;
}

const questions = createQuestionQueue<FolderOverwriteQuestion, FolderOverwriteDecision>();

export const answerFolderOverwrite = questions.answer;
export const usePendingFolderOverwrite = questions.usePending;

export function askFolderOverwrite(name: string, survey: CopySurvey): Promise<FolderOverwriteDecision> {
  return questions.ask({ name, survey });
}

/** True when a survey holds anything the user is to be asked about. */
export function surveyAsks(survey: CopySurvey): boolean {
  return survey.existing > 0 || survey.cannotCopy > 0 || survey.unlisted > 0;
}

/** "1 file" or "n files". */
export function filesText(n: number): string {
  return `${n} ${n === 1 ? "file" : "files"}`;
}

/** "1 entry" or "n entries". */
export function entriesText(n: number): string {
  return `${n} ${n === 1 ? "entry" : "entries"}`;
}

/** "1 folder" or "n folders". */
export function foldersText(n: number): string {
  return `${n} ${n === 1 ? "folder" : "folders"}`;
}

/** The named texts, and how many more there are than those named. */
export function namedList(texts: readonly string[], count: number): string[] {
  return count > texts.length ? [...texts, `and ${count - texts.length} more`] : [...texts];
}
