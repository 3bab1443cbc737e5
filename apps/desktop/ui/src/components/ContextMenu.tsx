// The context-menu pattern: drawn at the top of the page at `placeMenu`'s position; any press
// elsewhere or any key closes it; a press inside does not reach the page, nor does the rest of a
// click that closed it; the keyboard goes back where it was.
import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { placeMenu } from "../lib/placeMenu";
import { keyboardReturn, returnFocus } from "./modalFocus";
import { endPressOnClose } from "./pressGuards";

export interface ContextMenuProps {
  x: number;
  y: number;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  /** False while a field inside the menu takes the keys (tab rename). */
  closeOnKey?: boolean;
  style?: CSSProperties;
}

export function useDismiss(open: boolean, onClose: () => void, closeOnKey = true) {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!open) return;
    // The keyboard goes back where it was when the menu opened, when the menu (or its entry
    // that the pointer pressed) took it away with it.
    const back = keyboardReturn();
    const giveBack = () => {
      if (!document.activeElement || document.activeElement === document.body) returnFocus(back);
    };
    const onPress = () => close.current();
    const onKey = () => {
      if (closeOnKey) close.current();
    };
    window.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey);
      // After the menu's element is gone, and after what its entry opened took the keyboard.
      setTimeout(giveBack, 0);
    };
  }, [open, closeOnKey]);
}

/**
 * A menu closed by the click on its entry ends that click: a double click's second press reaches
 * nothing beneath. Returns what the menu's own press handler calls.
 */
export function useClickEndsWithMenu(open: boolean): () => void {
  const pressedInside = useRef(false);
  useEffect(() => {
    if (!open) return;
    // Each press starts outside until the menu's own handler says otherwise.
    const outside = () => (pressedInside.current = false);
    window.addEventListener("mousedown", outside, true);
    return () => {
      window.removeEventListener("mousedown", outside, true);
      if (pressedInside.current) endPressOnClose();
      pressedInside.current = false;
    };
  }, [open]);
  return () => (pressedInside.current = true);
}

export function ContextMenu({ x, y, onClose, children, className, closeOnKey = true, style }: ContextMenuProps) {
  useDismiss(true, onClose, closeOnKey);
  const pressInside = useClickEndsWithMenu(true);
  const place = placeMenu(x, y);
  return createPortal(
    <div
      className={className ? `term-ctx-menu ${className}` : "term-ctx-menu"}
      role="menu"
      style={{ position: "fixed", ...place, ...style }}
      onMouseDown={(e) => {
        e.stopPropagation();
        pressInside();
      }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {children}
    </div>,
    document.body,
  );
}

/** A menu entry: closes the menu first, then acts. */
export function MenuItem({
  onSelect,
  onClose,
  children,
  className,
}: {
  onSelect: () => void;
  onClose: () => void;
  children: ReactNode;
  className?: string;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      className={className}
      onClick={() => {
        onClose();
        onSelect();
      }}
    >
      {children}
    </button>
  );
}
