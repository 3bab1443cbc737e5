// The one-line footer: sessions, the active one and its log on the left; broadcast, vault,
// the Ctrl+B prefix and the version on the right. It only shows.
import { Icon } from "../components/Icon";
import { useSessions } from "../stores/sessionStore";
import { useBroadcast } from "../stores/broadcastStore";
import { useVault } from "../stores/vaultStore";
import { usePrefixArmed } from "../workspace/prefixKeyStore";
import { sessionAddress } from "../logs/sessionLabel";
import { APP_VERSION } from "./version";
import "../styles/statusbar.css";

const PREFIX_KEYS = 'Ctrl+B then: % " arrows/hjkl o z x';

export function sessionCountText(n: number): string {
  return n === 0 ? "no sessions" : n === 1 ? "1 session" : `${n} sessions`;
}

export function StatusBar() {
  const { sessions, activeId } = useSessions();
  const broadcast = useBroadcast();
  const { status } = useVault();
  const armed = usePrefixArmed();
  const active = sessions.find((s) => s.id === activeId);

  return (
    <footer className="statusbar">
      <div className="sb-group">
        <span className="sb-item">{sessionCountText(sessions.length)}</span>
        {active && (
          <span className="sb-item mono sb-active" title="Active session">
            {active.connected && <span className="live-dot" />}
            <span className="sb-addr">{sessionAddress(active)}</span>
          </span>
        )}
        {active?.logFile && (
          <span className="sb-item sb-logging" title={`Logging to ${active.logFile}`}>
            <Icon name="doc" size={11} />
            logging
          </span>
        )}
      </div>
      <div className="sb-group sb-right">
        {broadcast && <span className="sb-chip-broadcast">● BROADCAST</span>}
        {status.exists &&
          (status.unlocked ? (
            <span className="sb-item sb-vault unlocked" title="Vault unlocked">
              <Icon name="unlock" size={11} />
              {`vault · ${status.count}`}
            </span>
          ) : (
            <span className="sb-item sb-vault" title="Vault locked">
              <Icon name="lock" size={11} />
              vault locked
            </span>
          ))}
        <span className={armed ? "sb-item sb-prefix armed" : "sb-item sb-prefix"} title={PREFIX_KEYS}>
          {armed ? "PREFIX — waiting for key" : "Ctrl+B prefix"}
        </span>
        <span className="sb-item sb-version mono">v{APP_VERSION}</span>
      </div>
    </footer>
  );
}
