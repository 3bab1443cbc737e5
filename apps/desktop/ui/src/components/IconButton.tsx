// A button that shows only a glyph: its tool tip (and, where given, its accessible name) says
// what it does.
import type { ButtonHTMLAttributes, CSSProperties } from "react";
import { Icon } from "./Icon";

export function IconButton({
  icon,
  size,
  iconStyle,
  className,
  ...rest
}: Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type" | "children"> & {
  icon: string;
  size: number;
  iconStyle?: CSSProperties;
  /** Extra classes after "icon-btn". */
  className?: string;
}) {
  return (
    <button type="button" className={className ? `icon-btn ${className}` : "icon-btn"} {...rest}>
      <Icon name={icon} size={size} style={iconStyle} />
    </button>
  );
}
