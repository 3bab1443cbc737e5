import { act, cleanup, render } from "@testing-library/react";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeVault } from "../testing/fakeVault";
import { sessionStore, type SessionRecord } from "../stores/sessionStore";
import { broadcastStore } from "../stores/broadcastStore";
import { vaultStore } from "../stores/vaultStore";
import { prefixKeyStore } from "../workspace/prefixKeyStore";
import { StatusBar } from "./StatusBar";

beforeEach(async () => {
  for (const s of sessionStore.list()) sessionStore.removeSession(s.id);
  broadcastStore.setBroadcast(false);
  prefixKeyStore.disarmPrefix();
  installFakeVault(installFakeHost(), {});
  await vaultStore.refreshVault();
});
afterEach(cleanup);

const text = (css: string) => document.querySelector(css)?.textContent ?? null;
const add = (r: Omit<SessionRecord, "connected">) => sessionStore.addSession(r);

describe("StatusBar: sessions", () => {
  it("no sessions: the count only", () => {
    render(<StatusBar />);
    expect(text(".sb-group .sb-item")).toBe("no sessions");
    expect(document.querySelector(".sb-active, .sb-logging")).toBeNull();
  });

  it.each([
    [{ id: "a", protocol: "ssh", host: "box", port: 2222, username: "ann" }, true, "ann@box:2222"],
    [{ id: "a", protocol: "telnet", host: "sw1", port: 23 }, true, "sw1:23 (telnet)"],
    [{ id: "a", protocol: "local", host: "localhost", port: 0 }, false, "local terminal"],
  ] as const)("active %j: live dot %s, address %j", (record, connected, address) => {
    add({ id: "b", protocol: "ssh", host: "other", port: 22 });
    add(record);
    sessionStore.setSessionConnected("a", connected);
    sessionStore.setActiveSession("a");
    render(<StatusBar />);
    expect(text(".sb-group .sb-item")).toBe("2 sessions");
    expect(document.querySelector(".sb-active")?.className).toBe("sb-item mono sb-active");
    expect(text(".sb-addr")).toBe(address);
    expect(!!document.querySelector(".sb-active .live-dot")).toBe(connected);
  });

  it("one session, logged: the logging item names the file; an unknown active id shows nothing", () => {
    add({ id: "a", protocol: "ssh", host: "box", port: 22, username: "u", logFile: "/l/a.log" });
    sessionStore.setActiveSession("a");
    const { unmount } = render(<StatusBar />);
    expect(text(".sb-group .sb-item")).toBe("1 session");
    expect(document.querySelector(".sb-logging")?.getAttribute("title")).toBe("Logging to /l/a.log");
    expect(text(".sb-logging")).toBe("logging");
    unmount();
    sessionStore.setActiveSession("gone");
    render(<StatusBar />);
    expect(document.querySelector(".sb-active, .sb-logging")).toBeNull();
  });
});

describe("StatusBar: right group", () => {
  it("vault item follows the store: none, locked, unlocked with its count", async () => {
    const host = installFakeHost();
    const vault = installFakeVault(host, {});
    render(<StatusBar />);
    await act(() => vaultStore.refreshVault());
    expect(document.querySelector(".sb-vault")).toBeNull();

    Object.assign(vault, {
      exists: true,
      master: "m",
      credentials: ["1", "2", "3"].map((id) => ({ id, name: id, username: id })),
    });
    await act(() => vaultStore.refreshVault());
    expect([text(".sb-vault"), document.querySelector(".sb-vault")?.className]).toEqual([
      "vault locked",
      "sb-item sb-vault",
    ]);
    await act(() => vaultStore.unlockVault("m"));
    expect([text(".sb-vault"), document.querySelector(".sb-vault")?.getAttribute("title")]).toEqual([
      "vault · 3",
      "Vault unlocked",
    ]);
  });

  it("broadcast chip, prefix state and version", () => {
    render(<StatusBar />);
    expect(document.querySelector(".sb-chip-broadcast")).toBeNull();
    expect(text(".sb-prefix")).toBe("Ctrl+B prefix");
    expect(document.querySelector(".sb-prefix")?.getAttribute("title")).toBe('Ctrl+B then: % " arrows/hjkl o z x');
    expect(text(".sb-version")).toBe("v0.1.0");
    act(() => {
      broadcastStore.setBroadcast(true);
      prefixKeyStore.armPrefix();
    });
    expect(text(".sb-chip-broadcast")).toBe("● BROADCAST");
    expect([text(".sb-prefix"), document.querySelector(".sb-prefix")?.className]).toEqual([
      "PREFIX — waiting for key",
      "sb-item sb-prefix armed",
    ]);
    act(() => prefixKeyStore.disarmPrefix());
    expect(text(".sb-prefix")).toBe("Ctrl+B prefix");
  });
});
