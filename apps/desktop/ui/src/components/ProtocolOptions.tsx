// The choices of a protocol chooser: one option for each remote protocol, by its label.
import { PROTOCOLS, REMOTE_PROTOCOLS } from "../lib/protocols";

export function ProtocolOptions() {
  return REMOTE_PROTOCOLS.map((p) => (
    <option key={p} value={p}>
      {PROTOCOLS[p].label}
    </option>
  ));
}
