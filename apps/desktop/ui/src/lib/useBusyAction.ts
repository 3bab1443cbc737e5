// The busy flag and error text of a component that runs one action at a time.
import { useState } from "react";
import { errorText } from "./bridge";

export interface BusyAction {
  busy: boolean;
  error: string;
  setError: (text: string) => void;
  /** Runs an action with the busy flag up; a failure becomes the error text. True on success. */
  run: (action: () => Promise<unknown>) => Promise<boolean>;
}

export function useBusyAction(): BusyAction {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const run = async (action: () => Promise<unknown>) => {
    setError("");
    setBusy(true);
    try {
      await action();
      return true;
    } catch (reason) {
      setError(errorText(reason));
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}
