// The shell of every dialog: overlay, box, head with title and close button. While it is shown
// the keyboard stays inside it; when it closes, however it closes (a button, Escape, Enter, a
// press on the overlay, its owner), the keyboard goes back where it was and the rest of a click
// that closed it reaches nothing beneath.
import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createFocusTrap } from "focus-trap";
import { Icon } from "./Icon";
import { initialFocusOf, keyboardReturn, returnFocus } from "./modalFocus";
import { markDialogOpen, moveKeyboard } from "./keyboardOwner";
import { endPressOnClose } from "./pressGuards";

/**
 * A press on the overlay this soon after the dialog opened belongs to the clicks that opened it
 * (the third press of a quick triple click lands on the overlay), so it does not close the
 * dialog. About the desktop's double-click time.
 */
export const BACKDROP_GRACE_MS = 500;

export interface ModalProps {
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
  /** Extra classes after "modal", e.g. "modal-hostkey modal-danger". */
  variant?: string;
  closeOnEscape?: boolean;
  closeOnBackdrop?: boolean;
  showClose?: boolean;
  /** What the close button does, where that is not `onClose` (e.g. going back a view). */
  onCloseButton?: () => void;
  role?: "dialog" | "alertdialog";
  /** Names the dialog where its title is not the label it is known by. */
  label?: string;
  /**
   * The question shown, in a dialog that asks queued questions one after another: another one
   * shown in place of the one just answered counts as the dialog newly opened.
   */
  asks?: unknown;
}

/** Holds the keyboard inside `box` while mounted; gives it back on unmount. */
function useDialogFocus(box: RefObject<HTMLDivElement | null>): void {
  // Where the keyboard was when the dialog was first drawn, before a field of it took it.
  const [previous] = useState(keyboardReturn);
  useEffect(() => {
    const dialog = box.current;
    if (!dialog) return;
    const unmark = markDialogOpen();
    // The trap's later calls for a first control (a question over this dialog closed, the control
    // that had the keyboard removed) leave a control that has it as it is, caret and selection kept.
    let opened = false;
    const trap = createFocusTrap(dialog, {
      initialFocus: () => {
        if (!opened) {
          opened = true;
          return initialFocusOf(dialog);
        }
        if (!dialog.contains(document.activeElement)) moveKeyboard(initialFocusOf(dialog), "back");
        return false;
      },
      fallbackFocus: dialog,
      escapeDeactivates: false,
      allowOutsideClick: true,
      returnFocusOnDeactivate: false,
      tabbableOptions: { displayCheck: "full" },
    });
    trap.activate();
    return () => {
      trap.deactivate();
      unmark();
      endPressOnClose();
      returnFocus(previous);
    };
  }, [box, previous]);
}

/** A question shown in place of another: the rest of the presses that answered it reach nothing. */
function useNewQuestion(asks: unknown): void {
  const shown = useRef(asks);
  useLayoutEffect(() => {
    if (shown.current === asks) return;
    shown.current = asks;
    endPressOnClose();
  }, [asks]);
}

export function Modal({
  title,
  onClose,
  children,
  variant,
  closeOnEscape = true,
  closeOnBackdrop = true,
  showClose = true,
  onCloseButton = onClose,
  role = "dialog",
  label,
  asks,
}: ModalProps) {
  const titleId = useId();
  const box = useRef<HTMLDivElement>(null);
  const [openedAt] = useState(() => performance.now());
  useDialogFocus(box);
  useNewQuestion(asks);
  return (
    <div
      className="modal-overlay"
      onMouseDown={(e) => {
        // Only a press that starts on the overlay itself closes, and not one of the clicks
        // that opened the dialog; either way the keyboard stays in the dialog.
        if (e.target !== e.currentTarget) return;
        e.preventDefault();
        // The press is timed from when it was made, not from when a busy page got to it.
        const pressedAt = Math.min(e.timeStamp, performance.now());
        if (closeOnBackdrop && pressedAt - openedAt >= BACKDROP_GRACE_MS) onClose();
      }}
    >
      <div
        className={variant ? `modal ${variant}` : "modal"}
        ref={box}
        tabIndex={-1}
        role={role}
        aria-modal="true"
        aria-labelledby={label === undefined ? titleId : undefined}
        aria-label={label}
        onKeyDown={(e) => {
          if (closeOnEscape && e.key === "Escape") {
            e.stopPropagation();
            e.preventDefault();
            onClose();
          }
        }}
      >
        <div className="modal-head">
          <span className="modal-title" id={titleId}>
            {title}
          </span>
          {showClose && (
            <button type="button" className="icon-btn" title="Close" aria-label="Close" onClick={onCloseButton}>
              <Icon name="close" size={14} />
            </button>
          )}
        </div>
        {children}
      </div>
    </div>
  );
}
