// The user name of an SSH connection: typed, or taken from the chosen credential.
import { Icon } from "../components/Icon";
import { Field } from "../components/Field";
import { MonoInput } from "../components/TextInput";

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
      <MonoInput name="username" required invalid={!!error} placeholder="root" value={value} onText={onChange} />
    </Field>
  );
}
