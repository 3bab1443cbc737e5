// The page's one-line text controls, each handing its new text to `onText`.
import type { InputHTMLAttributes } from "react";

type InputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "onChange" | "value"> & {
  value: string;
  onText: (text: string) => void;
};

/** A password or another secret, hidden as typed. */
export function PasswordInput({ value, onText, ...rest }: Omit<InputProps, "type">) {
  return <input type="password" {...rest} value={value} onChange={(e) => onText(e.target.value)} />;
}

/** A name or an address: monospaced, never spell-checked, marked invalid while `invalid` is set. */
export function MonoInput({ value, onText, invalid, className, ...rest }: InputProps & { invalid?: boolean }) {
  return (
    <input
      className={className ? `mono ${className}` : "mono"}
      spellCheck={false}
      aria-invalid={invalid ? true : undefined}
      {...rest}
      value={value}
      onChange={(e) => onText(e.target.value)}
    />
  );
}

/** Plain text, such as an item's name. */
export function TextInput({ value, onText, ...rest }: Omit<InputProps, "type">) {
  return <input type="text" {...rest} value={value} onChange={(e) => onText(e.target.value)} />;
}
