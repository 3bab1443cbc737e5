// How a session is named outside its tab: in the logs list and in the status bar.
import type { SessionRecord } from "../stores/sessionStore";

type Named = Pick<SessionRecord, "protocol" | "host" | "port" | "username">;

/** "local terminal", "host:port (telnet)" or "user@host". */
export function sessionName(s: Named): string {
  if (s.protocol === "local") return "local terminal";
  if (s.protocol === "telnet") return `${s.host}:${s.port} (telnet)`;
  return `${s.username ?? ""}@${s.host}`;
}

/** As `sessionName`, with the port after an SSH host: "user@host:port". */
export function sessionAddress(s: Named): string {
  return s.protocol === "ssh" || s.protocol === undefined ? `${sessionName(s)}:${s.port}` : sessionName(s);
}
