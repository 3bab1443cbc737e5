// Two presses to confirm: the first arms an item for a while, a second press on it meanwhile
// confirms. Pressing another item re-arms on that one.
import { useCallback, useEffect, useRef, useState } from "react";

export interface ArmedConfirm {
  /** The armed item, or null. */
  armed: string | null;
  /** Arms `id`, or runs `confirm` when `id` is already armed. */
  press: (id: string, confirm: () => void) => void;
  disarm: () => void;
}

export function useArmedConfirm(armMs: number): ArmedConfirm {
  const [armed, setArmed] = useState<string | null>(null);
  // The latest armed item for presses made before the next render.
  const armedRef = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const arm = useCallback((id: string | null) => {
    armedRef.current = id;
    setArmed(id);
  }, []);
  const disarm = useCallback(() => {
    clearTimeout(timer.current);
    arm(null);
  }, [arm]);
  const press = useCallback(
    (id: string, confirm: () => void) => {
      clearTimeout(timer.current);
      if (armedRef.current === id) {
        arm(null);
        confirm();
        return;
      }
      arm(id);
      timer.current = setTimeout(() => arm(null), armMs);
    },
    [arm, armMs],
  );
  return { armed, press, disarm };
}
