// A labelled form field: the label text above its control, the whole row one <label>; a message
// under the control when the field needs the user's attention.
import type { ComponentProps, ReactNode } from "react";
import { PasswordInput } from "./TextInput";

export function Field({
  label,
  className,
  error,
  children,
}: {
  label: ReactNode;
  className?: string;
  error?: string;
  children: ReactNode;
}) {
  return (
    <label className={className ? `field ${className}` : "field"}>
      <span className="field-label">{label}</span>
      {children}
      {error && (
        <span className="field-error" role="alert">
          {error}
        </span>
      )}
    </label>
  );
}

/** A labelled password field that must be filled in. */
export function PasswordField({ label, ...input }: { label: ReactNode } & ComponentProps<typeof PasswordInput>) {
  return (
    <Field label={label}>
      <PasswordInput required {...input} />
    </Field>
  );
}
