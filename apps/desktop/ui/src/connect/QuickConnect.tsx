// The top bar's form that opens SSH and Telnet sessions to a typed address.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { IconButton } from "../components/IconButton";
import { errorText } from "../lib/bridge";
import { defaultPort, offers, portAfterProtocolChange, type RemoteProtocol } from "../lib/protocols";
import { ProtocolOptions } from "../components/ProtocolOptions";
import { MonoInput, PasswordInput } from "../components/TextInput";
import { clearError, showError } from "../stores/noticeStore";
import {
  addToAddressHistory,
  readAddressHistory,
  removeFromAddressHistory,
  type AddressEntry,
} from "../stores/addressHistory";
import { connectSsh, connectTelnet, splitChoiceStore, useSplitChoice } from "./sessionOpening";
import type { SplitChoice } from "../workspace/workspace";

/** The port text as a number, or the protocol's default when it gives 0 or no number. */
export function portFromText(text: string, fallback: number): number {
  const n = Number(text.trim());
  return text.trim() === "" || Number.isNaN(n) || n === 0 ? fallback : n;
}

export function QuickConnect() {
  const [protocol, setProtocol] = useState<RemoteProtocol>("ssh");
  const [host, setHost] = useState("");
  const [port, setPort] = useState(String(defaultPort("ssh")));
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const split = useSplitChoice();
  const [busy, setBusy] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [, redraw] = useState(0);
  const hostWrap = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!historyOpen) return;
    const onPress = (e: MouseEvent) => {
      if (!hostWrap.current?.contains(e.target as Node)) setHistoryOpen(false);
    };
    window.addEventListener("mousedown", onPress);
    return () => window.removeEventListener("mousedown", onPress);
  }, [historyOpen]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    clearError();
    setBusy(true);
    setHistoryOpen(false);
    try {
      const h = host.trim();
      const p = portFromText(port, defaultPort(protocol));
      if (protocol === "telnet") {
        await connectTelnet(h, p);
        addToAddressHistory({ host: h, port: p, username: "", protocol: "telnet" });
      } else {
        const u = username.trim();
        await connectSsh({ host: h, port: p, username: u, password });
        addToAddressHistory({ host: h, port: p, username: u, protocol: "ssh" });
        setPassword("");
      }
    } catch (reason) {
      showError(errorText(reason));
    } finally {
      setBusy(false);
    }
  };

  const filter = host.trim().toLowerCase();
  const entries = historyOpen ? readAddressHistory().filter((e) => e.host.toLowerCase().includes(filter)) : [];

  const choose = (entry: AddressEntry) => {
    setProtocol(entry.protocol);
    setHost(entry.host);
    setPort(String(entry.port));
    setUsername(entry.username);
    setHistoryOpen(false);
  };

  return (
    <form className="quick-connect" onSubmit={submit}>
      <select
        className="qc-protocol"
        aria-label="protocol"
        value={protocol}
        onChange={(e) => {
          const next = e.target.value as RemoteProtocol;
          setProtocol(next);
          setPort((p) => portAfterProtocolChange(p, next));
        }}
      >
        <ProtocolOptions />
      </select>
      <div className="qc-host-wrap" ref={hostWrap}>
        <MonoInput
          className="qc-host"
          placeholder="host"
          aria-label="host"
          required
          autoComplete="off"
          value={host}
          onFocus={() => setHistoryOpen(true)}
          onText={(text) => {
            setHost(text);
            setHistoryOpen(true);
          }}
        />
        {entries.length > 0 && (
          <div className="qc-history" role="listbox">
            {entries.map((entry) => (
              <div className="qc-history-row" key={`${entry.protocol}|${entry.username}|${entry.host}|${entry.port}`}>
                <button type="button" className="qc-history-item" onClick={() => choose(entry)}>
                  <span className="qc-history-addr mono">
                    {entry.username ? `${entry.username}@` : ""}
                    {`${entry.host}:${entry.port}`}
                  </span>
                  <span className="qc-history-proto">{entry.protocol}</span>
                </button>
                <IconButton
                  icon="close"
                  size={11}
                  className="qc-history-remove"
                  title="Remove from history"
                  aria-label="Remove from history"
                  onClick={() => {
                    removeFromAddressHistory(entry);
                    redraw((n) => n + 1);
                  }}
                />
              </div>
            ))}
          </div>
        )}
      </div>
      <input
        className="mono qc-port"
        placeholder={String(defaultPort(protocol))}
        inputMode="numeric"
        aria-label="port"
        value={port}
        onChange={(e) => setPort(e.target.value)}
      />
      {offers(protocol, "credentials") && (
        <>
          <MonoInput
            className="qc-user"
            placeholder="username"
            aria-label="username"
            required
            autoComplete="off"
            value={username}
            onText={setUsername}
          />
          <PasswordInput
            className="mono qc-pass"
            placeholder="password"
            aria-label="password"
            required
            autoComplete="off"
            value={password}
            onText={setPassword}
          />
        </>
      )}
      <select
        className="qc-split"
        aria-label="split direction"
        value={split}
        onChange={(e) => splitChoiceStore.set(e.target.value as SplitChoice)}
      >
        <option value="right">split right</option>
        <option value="below">split down</option>
        <option value="within">same group</option>
      </select>
      <button type="submit" className="btn-primary" disabled={busy}>
        {busy ? "Connecting…" : "Connect"}
      </button>
    </form>
  );
}
