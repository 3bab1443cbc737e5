// The two-press delete, one control for every list: the first press arms an item, a second press
// on it within DELETE_ARM_MS deletes it. One item of a list is armed at a time; pressing another
// one moves the mark and restarts the time. The armed item lives in the list (the hook), not in
// its row, so a row that scrolls out of a windowed list and back keeps its mark.
//
// Two presses are two decisions: a press that follows the previous press on the armed item by
// less than CONFIRM_GAP_MS (the second press of a double-click) leaves it armed and deletes
// nothing, and a held key's repeat is no press at all. Presses are timed by when they were made
// (their events' own times), so a page busy between the two presses of a double click still
// sees them as one double click.
import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { Icon } from "./Icon";
import { pressMoment, type PressEvent } from "./pressGuards";

export const DELETE_ARM_MS = 2500;
export const CONFIRM_GAP_MS = 400;
export const CLICK_AGAIN_TO_DELETE = "Click again to delete";

export interface TwoPressDelete {
  /** The armed item, or null. */
  armed: string | null;
  /**
   * Arms `id`, or runs `confirm` when `id` is already armed and its previous press was made at
   * least CONFIRM_GAP_MS before this one (and within DELETE_ARM_MS of arming); a quicker press
   * leaves it armed. `event` is the press: a held key's repeat does nothing.
   */
  press: (id: string, confirm: () => void, event: PressEvent) => void;
  disarm: () => void;
}

export function useTwoPressDelete(): TwoPressDelete {
  const [armed, setArmed] = useState<string | null>(null);
  // The latest armed item for presses made before the next render.
  const armedRef = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // When the armed item was armed and last pressed (the presses' own times).
  const armedAt = useRef(0);
  const lastPress = useRef(0);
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
    (id: string, confirm: () => void, event: PressEvent) => {
      const { at, held } = pressMoment(event);
      if (held) return;
      if (armedRef.current === id && at - lastPress.current < CONFIRM_GAP_MS) {
        lastPress.current = at;
        return;
      }
      lastPress.current = at;
      clearTimeout(timer.current);
      // A press made after the mark ran out (on a page too busy to take it off in time) arms again.
      if (armedRef.current === id && at - armedAt.current <= DELETE_ARM_MS) {
        arm(null);
        confirm();
        return;
      }
      arm(id);
      armedAt.current = at;
      timer.current = setTimeout(() => arm(null), DELETE_ARM_MS);
    },
    [arm],
  );
  return { armed, press, disarm };
}

/** A row's delete button: trash, or a check with the class "confirming" while armed. */
export function DeleteButton({
  armed,
  onPress,
  title,
  armedTitle = CLICK_AGAIN_TO_DELETE,
  label,
}: {
  armed: boolean;
  onPress: (event: PressEvent) => void;
  /** The tool tip while not armed, e.g. "Delete snippet". */
  title: string;
  armedTitle?: string;
  /** The accessible name; the tool tip of the moment when not given. */
  label?: string;
}) {
  const tip = armed ? armedTitle : title;
  return (
    <button
      type="button"
      className={armed ? "icon-btn danger confirming" : "icon-btn danger"}
      title={tip}
      aria-label={label ?? tip}
      onClick={(e: MouseEvent) => {
        // A row's own click (select, expand) is not a delete's business.
        e.stopPropagation();
        onPress(e);
      }}
    >
      <Icon name={armed ? "check" : "trash"} size={13} />
    </button>
  );
}

/** A menu's "Delete" entry (danger style): armed, it reads "Click again to delete". */
export function DeleteMenuItem({ armed, onPress }: { armed: boolean; onPress: (event: PressEvent) => void }) {
  return (
    <button type="button" role="menuitem" className={armed ? "danger confirming" : "danger"} onClick={(e) => onPress(e)}>
      {armed ? CLICK_AGAIN_TO_DELETE : "Delete"}
    </button>
  );
}
