// The user name of an SSH connection: typed, or taken from the chosen credential.
import { Icon } from "../components/Icon";
import { Field } from "../components/Field";

export function UsernameField({
  value,
  credentialUser,
  error,
  onChange,
}: {
  value: string;
  /** The chosen credential's user name; when set it stands in for the field. */
  credentialUser: string;
  error?: string;
  onChange: (text: string) => void;
}) {
  if (credentialUser) {
    return (
      <div className="editor-line">
        <Icon name="lock" size={13} />
        <span>
          {"Username "}
          <span className="mono">{credentialUser}</span>
          {" from the selected credential"}
        </span>
      </div>
    );
  }
  return (
    <Field label="Username" error={error}>
      <input
        className="mono"
        name="username"
        required
        aria-invalid={error ? true : undefined}
        spellCheck={false}
        placeholder="root"
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    </Field>
  );
}
