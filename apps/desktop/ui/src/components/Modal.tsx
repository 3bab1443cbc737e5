// The shell of every dialog: overlay, box, head with title and close button.
import { useId, type ReactNode } from "react";
import { Icon } from "./Icon";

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
}: ModalProps) {
  const titleId = useId();
  return (
    <div
      className="modal-overlay"
      onMouseDown={(e) => {
        // Only a press that starts on the overlay itself closes.
        if (closeOnBackdrop && e.target === e.currentTarget) onClose();
      }}
    >
      <div
        className={variant ? `modal ${variant}` : "modal"}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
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
