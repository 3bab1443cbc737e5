// The button row at the foot of a dialog or form: any extra buttons, then Cancel, the submit
// button (its label changes while busy) and Done, each only when asked for.
import type { ReactNode } from "react";

export interface SubmitButton {
  label: ReactNode;
  /** The label while busy; a submit button that is never busy leaves both out. */
  busyLabel?: ReactNode;
  busy?: boolean;
  /** Disabled for another reason than being busy. */
  disabled?: boolean;
  /** A plain button calling this; without it the button submits its form. */
  onClick?: () => void;
  danger?: boolean;
}

export function DialogActions({
  children,
  onCancel,
  submit,
  onDone,
}: {
  children?: ReactNode;
  onCancel?: () => void;
  submit?: SubmitButton;
  onDone?: () => void;
}) {
  return (
    <div className="modal-actions">
      {children}
      {onCancel && (
        <button type="button" className="btn-ghost" onClick={onCancel}>
          Cancel
        </button>
      )}
      {submit && (
        <button
          type={submit.onClick ? "button" : "submit"}
          className={submit.danger ? "btn-danger" : "btn-primary"}
          disabled={submit.disabled || submit.busy}
          onClick={submit.onClick}
        >
          {submit.busy ? submit.busyLabel : submit.label}
        </button>
      )}
      {onDone && (
        <button type="button" className="btn-primary" onClick={onDone}>
          Done
        </button>
      )}
    </div>
  );
}
