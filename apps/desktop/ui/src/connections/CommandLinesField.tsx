// A field of command lines typed into a new session of a saved connection.
import { Field } from "../components/Field";

export function CommandLinesField({
  label,
  placeholder,
  value,
  onChange,
}: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
}) {
  return (
    <Field label={label}>
      <textarea
        className="automation-textarea mono"
        rows={2}
        spellCheck={false}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </Field>
  );
}
