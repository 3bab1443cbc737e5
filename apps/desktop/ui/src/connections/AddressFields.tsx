// The host and port of a saved connection, side by side, each with its message when it needs one.
import { Field } from "../components/Field";
import { MonoInput } from "../components/TextInput";
import { defaultPort, type RemoteProtocol } from "../lib/protocols";

export function AddressFields({
  protocol,
  host,
  portText,
  hostError,
  portError,
  onHost,
  onPort,
}: {
  protocol: RemoteProtocol;
  host: string;
  portText: string;
  hostError?: string;
  portError?: string;
  onHost: (text: string) => void;
  onPort: (text: string) => void;
}) {
  return (
    <div className="field-column">
      <div className="field-row">
        <Field label="Host" className="field-grow" error={hostError}>
          <MonoInput name="host" required invalid={!!hostError} placeholder="10.0.4.17" value={host} onText={onHost} />
        </Field>
        {/* Text, not a number input: any text may be typed, and what is no number saves the default. */}
        <Field label="Port" className="field-port">
          <MonoInput
            name="port"
            inputMode="numeric"
            invalid={!!portError}
            placeholder={String(defaultPort(protocol))}
            value={portText}
            onText={onPort}
          />
        </Field>
      </div>
      {portError && (
        <span className="field-error" role="alert">
          {portError}
        </span>
      )}
    </div>
  );
}
