import { installFakeHost, flush, type FakeHost } from "../testing/fakeHost";
import {
  connectSsh,
  connectTelnet,
  openLocalShell,
  reconnectSession,
  duplicateSession,
  sendConnectCommands,
  setHostKeyAsker,
  setPasswordAsker,
  type PasswordRequest,
  HOST_KEY_RECONNECT,
  HOST_KEY_DUPLICATE,
} from "./sessionOpening";
import { sessionStore } from "../stores/sessionStore";
import { loggingStore } from "../stores/loggingStore";
import { broadcastStore } from "../stores/broadcastStore";
import { connectionStore } from "../stores/connectionStore";
import { vaultStore } from "../stores/vaultStore";
import { noticeStore, clearError } from "../stores/noticeStore";
import { decodeBase64Bytes } from "../lib/base64";
import { lookupPaths, rememberPath } from "../files/pathMemory";
import { resetKeyboardPlace, takeSessionOpening } from "../components/keyboardPlace";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
  for (const s of sessionStore.list()) sessionStore.removeSession(s.id);
  loggingStore.setLogging(false);
  clearError();
});

const decoded = (b64: unknown) => new TextDecoder().decode(decodeBase64Bytes(String(b64)));

describe("connectSsh", () => {
  it("sends the options in order and records the connected session", async () => {
    loggingStore.setLogging(true);
    host.answer("ssh_connect", () => ({ status: "connected", sessionId: "s1", logFile: "/l/x.log" }));
    await expect(connectSsh({ host: "h", port: 22, username: "u", password: "pw", sourceNodeId: "n1" })).resolves.toBe("s1");
    const opts = host.callsOf("ssh_connect")[0].opts as Record<string, unknown>;
    expect(Object.keys(opts)).toEqual(["host", "port", "username", "password", "sourceNodeId", "log", "cols", "rows"]);
    expect(opts).toMatchObject({ log: true, cols: 80, rows: 24 });
    expect(sessionStore.find("s1")).toMatchObject({ host: "h", username: "u", protocol: "ssh", sourceNodeId: "n1", logFile: "/l/x.log", connected: true });
  });

  it("a credential replaces the password in the options", async () => {
    host.answer("ssh_connect", () => ({ status: "connected", sessionId: "s2" }));
    await connectSsh({ host: "h", port: 22, username: "u", credentialId: "c1" });
    const opts = host.callsOf("ssh_connect")[0].opts as Record<string, unknown>;
    expect(opts.credentialId).toBe("c1");
    expect("password" in opts).toBe(false);
  });

  it("a key question asks the dialog and opens no session", async () => {
    const ask = vi.fn();
    setHostKeyAsker(ask);
    host.answer("ssh_connect", () => ({ status: "newKey", algorithm: "ssh-ed25519", fingerprint: "SHA256:abc" }));
    await expect(connectSsh({ host: "h", port: 22, username: "u", password: "pw" })).resolves.toBeNull();
    expect(ask).toHaveBeenCalledWith({
      opts: { host: "h", port: 22, username: "u", password: "pw" },
      answer: { status: "newKey", algorithm: "ssh-ed25519", fingerprint: "SHA256:abc" },
    });
    expect(sessionStore.list()).toHaveLength(0);
    setHostKeyAsker(null);
  });

  it.each([
    [{ status: "connected", sessionId: "late" }, ["late"]],
    [{ status: "newKey", algorithm: "a", fingerprint: "f" }, []],
  ])("an answer after the user cancelled closes what it opened and asks nothing (%o)", async (answer, closed) => {
    const ask = vi.fn();
    setHostKeyAsker(ask);
    try {
      const cancel = new AbortController();
      host.answer("ssh_connect", async () => {
        cancel.abort();
        return answer;
      });
      await expect(connectSsh({ host: "h", port: 22, username: "u", password: "pw" }, cancel.signal)).resolves.toBeNull();
      expect(host.callsOf("ssh_disconnect").map((a) => a.id)).toEqual(closed);
      expect(sessionStore.list()).toHaveLength(0);
      expect(ask).not.toHaveBeenCalled();
    } finally {
      setHostKeyAsker(null);
    }
  });

  it("a failure rejects with the text and leaves no record", async () => {
    host.answer("ssh_connect", () => Promise.reject("authentication failed for user u"));
    await expect(connectSsh({ host: "h", port: 22, username: "u", password: "x" })).rejects.toBe(
      "authentication failed for user u",
    );
    expect(sessionStore.list()).toHaveLength(0);
  });
});

describe("Telnet and local shells", () => {
  it("connectTelnet records a session without a user", async () => {
    host.answer("telnet_connect", () => ({ sessionId: "t1" }));
    await connectTelnet("box", 2323);
    expect(host.callsOf("telnet_connect")[0]).toEqual({ opts: { host: "box", port: 2323, log: false, cols: 80, rows: 24 } });
    expect(sessionStore.find("t1")).toMatchObject({ host: "box", port: 2323, protocol: "telnet" });
    expect(sessionStore.find("t1")?.username).toBeUndefined();
  });

  it.each([
    ["powershell", undefined],
    ["cmd", "cmd.exe"],
  ] as const)("openLocalShell(%s) asks for shell %s", async (kind, shell) => {
    host.answer("local_connect", () => ({ sessionId: `l-${kind}` }));
    await openLocalShell(kind);
    const opts = host.callsOf("local_connect")[0].opts as Record<string, unknown>;
    expect(opts.shell).toBe(shell);
    expect(sessionStore.find(`l-${kind}`)).toMatchObject({ host: "local", port: 0, protocol: "local", localShell: kind });
  });

  it("openLocalShell shows its own failure", async () => {
    host.answer("local_connect", () => Promise.reject("failed to spawn shell: nope"));
    await openLocalShell();
    expect(noticeStore.get().error).toBe("failed to spawn shell: nope");
  });
});

describe("sendConnectCommands", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("types trimmed non-empty lines with one carriage return, pre at 300 ms and post at 1800 ms, to that session only", async () => {
    connectionStore.setNodes([
      { id: "n", kind: "connection", name: "box", parentId: null, preConnectCommands: "cd /tmp\r\n\n  ls  ", postConnectCommands: "uptime" },
    ]);
    broadcastStore.setBroadcast(true);
    sendConnectCommands("s1", "ssh", "n");
    await vi.advanceTimersByTimeAsync(299);
    expect(host.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.calls.map((c) => [c.name, c.args.id, decoded(c.args.dataB64)])).toEqual([
      ["ssh_write", "s1", "cd /tmp\r"],
      ["ssh_write", "s1", "ls\r"],
    ]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(host.calls.map((c) => decoded(c.args.dataB64))).toEqual(["cd /tmp\r", "ls\r", "uptime\r"]);
    broadcastStore.setBroadcast(false);
  });

  it("sends nothing for local shells, unknown or missing connections", async () => {
    connectionStore.setNodes([{ id: "n", kind: "connection", name: "b", parentId: null, preConnectCommands: "x" }]);
    sendConnectCommands("l", "local", "n");
    sendConnectCommands("s", "ssh", "other");
    sendConnectCommands("s", "ssh", undefined);
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.calls).toHaveLength(0);
  });
});

describe("reconnect and duplicate", () => {
  it.each([
    [reconnectSession, HOST_KEY_RECONNECT],
    [duplicateSession, HOST_KEY_DUPLICATE],
  ])("an SSH session with a credential that meets a key question shows the error", async (op, text) => {
    host.answer("vault_status", () => ({ exists: true, unlocked: true, count: 1 }));
    await vaultStore.refresh();
    sessionStore.addSession({ id: "old", host: "h", port: 22, username: "u", protocol: "ssh", credentialId: "c" });
    host.answer("ssh_connect", () => ({ status: "newKey", algorithm: "a", fingerprint: "f" }));
    await op("old");
    expect(noticeStore.get().error).toBe(text);
    expect(sessionStore.list().map((s) => s.id)).toEqual(["old"]);
  });

  it.each([
    [reconnectSession, HOST_KEY_RECONNECT],
    [duplicateSession, HOST_KEY_DUPLICATE],
  ])("an SSH session without a credential that meets a key question fails the password prompt", async (op, text) => {
    const asked: PasswordRequest[] = [];
    setPasswordAsker((r) => asked.push(r));
    try {
      sessionStore.addSession({ id: "old", host: "h", port: 22, username: "u", protocol: "ssh" });
      host.answer("ssh_connect", () => ({ status: "newKey", algorithm: "a", fingerprint: "f" }));
      const done = op("old");
      await flush();
      expect(asked).toHaveLength(1);
      const { host: h, port, username } = asked[0].target;
      await expect(
        asked[0].connect({ host: h!, port: port!, username: username!, password: "pw", sourceNodeId: "old" }),
      ).rejects.toBe(`Error: ${text}`);
      asked[0].done();
      await done;
      expect(sessionStore.list().map((s) => s.id)).toEqual(["old"]);
    } finally {
      setPasswordAsker(null);
    }
  });

  it.each([reconnectSession, duplicateSession])("a password prompt closed while it connects leaves no session behind", async (op) => {
    const asked: PasswordRequest[] = [];
    setPasswordAsker((r) => asked.push(r));
    try {
      sessionStore.addSession({ id: "old", host: "h", port: 22, username: "u", protocol: "ssh" });
      let answer!: (v: unknown) => void;
      host.answer("ssh_connect", () => new Promise((resolve) => (answer = resolve)));
      const done = op("old");
      await flush();
      const cancel = new AbortController();
      const connecting = asked[0].connect({ host: "h", port: 22, username: "u", password: "pw", sourceNodeId: "old" }, cancel.signal);
      await flush();
      // The user closes the prompt; then the server lets the session in.
      cancel.abort();
      asked[0].done();
      await done;
      answer({ status: "connected", sessionId: "late" });
      await connecting;
      expect(host.callsOf("ssh_disconnect").map((a) => a.id)).toEqual(["late"]);
      expect(sessionStore.list().map((s) => s.id)).toEqual(["old"]);
    } finally {
      setPasswordAsker(null);
    }
  });

  it("reconnecting a local Command Prompt opens Command Prompt again", async () => {
    sessionStore.addSession({ id: "old", host: "local", port: 0, protocol: "local", localShell: "cmd" });
    host.answer("local_connect", () => ({ sessionId: "new" }));
    await reconnectSession("old");
    expect((host.callsOf("local_connect")[0].opts as Record<string, unknown>).shell).toBe("cmd.exe");
    expect(sessionStore.find("new")?.localShell).toBe("cmd");
  });

  it.each([reconnectSession, duplicateSession])("the new session starts in the old one's Files folders", async (op) => {
    sessionStore.addSession({ id: "was", host: "local", port: 0, protocol: "local", localShell: "cmd" });
    rememberPath("was", "local", "/home/me");
    rememberPath("was", "remote", "/srv");
    host.answer("local_connect", () => ({ sessionId: `now-${op.name}` }));
    await op("was");
    expect(lookupPaths(`now-${op.name}`)).toEqual({ localPath: "/home/me", remotePath: "/srv" });
  });

  it("does nothing for an unknown id", async () => {
    await reconnectSession("nope");
    await flush();
    expect(host.calls).toHaveLength(0);
  });
});

// A new terminal leaves the keyboard in a field the user typed in since its connect began: every
// way a session opens says when that was (not when the connect completed).
describe("when each opening began", () => {
  const opened = (id: string, protocol: "ssh" | "telnet" | "local", extra: object = {}) =>
    sessionStore.addSession({ id, host: "h", port: 22, username: "u", protocol, ...extra });
  const rows: Array<[string, (asked: PasswordRequest[]) => Promise<unknown>]> = [
    ["quick connect or the tree, SSH", () => connectSsh({ host: "h", port: 22, username: "u", password: "pw" })],
    ["quick connect or the tree, Telnet", () => connectTelnet("h", 23)],
    ["a local shell", () => openLocalShell()],
    ["a reconnect of a local shell", () => (opened("old", "local"), reconnectSession("old"))],
    ["a reconnect of Telnet", () => (opened("old", "telnet"), reconnectSession("old"))],
    [
      "a reconnect (or a restore) with a vault credential",
      async () => {
        host.answer("vault_status", () => ({ exists: true, unlocked: true, count: 1 }));
        await vaultStore.refresh();
        opened("old", "ssh", { credentialId: "c" });
        return reconnectSession("old");
      },
    ],
    [
      "a duplicate (or a restore) after the password prompt",
      async (asked) => {
        opened("old", "ssh");
        const done = duplicateSession("old");
        await flush();
        const { host: h, port, username } = asked[0].target;
        await asked[0].connect({ host: h!, port: port!, username: username!, password: "pw", sourceNodeId: "old" });
        asked[0].done();
        return done;
      },
    ],
  ];
  it.each(rows)("%s", async (_name, open) => {
    const asked: PasswordRequest[] = [];
    setPasswordAsker((r) => asked.push(r));
    let now = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    // Each connect completes 4 s after it began.
    const started = () => {
      now = 5000;
      return { sessionId: "new" };
    };
    host.answer("ssh_connect", () => ({ status: "connected", ...started() }));
    host.answer("telnet_connect", started);
    host.answer("local_connect", started);
    try {
      await open(asked);
      expect(sessionStore.find("new")).toBeTruthy();
      expect(takeSessionOpening("new")).toBe(1000);
    } finally {
      setPasswordAsker(null);
      vi.restoreAllMocks();
      resetKeyboardPlace();
    }
  });
});
