import { sessionStore } from "./sessionStore";
import { loggingStore } from "./loggingStore";
import { addToAddressHistory, readAddressHistory, removeFromAddressHistory, type AddressEntry } from "./addressHistory";

const rec = (id: string) => ({ id, host: "h", port: 22, protocol: "ssh" as const });

describe("sessionStore", () => {
  beforeEach(() => {
    for (const s of sessionStore.list()) sessionStore.removeSession(s.id);
    sessionStore.setActiveSession(null);
  });

  it("re-adding a listed id moves it to the end, connected again", () => {
    sessionStore.addSession(rec("a"));
    sessionStore.addSession(rec("b"));
    sessionStore.setSessionConnected("a", false);
    sessionStore.addSession(rec("a"));
    expect(sessionStore.list().map((s) => [s.id, s.connected])).toEqual([
      ["b", true],
      ["a", true],
    ]);
  });

  it("notifies only on real changes and replaces the value instead of changing it", () => {
    sessionStore.addSession(rec("a"));
    sessionStore.setActiveSession("a");
    const before = sessionStore.get();
    const listener = vi.fn();
    const unsubscribe = sessionStore.subscribe(listener);
    sessionStore.setSessionConnected("nope", false);
    sessionStore.setSessionConnected("a", true);
    sessionStore.setActiveSession("a");
    sessionStore.removeSession("nope");
    expect(listener).not.toHaveBeenCalled();
    expect(sessionStore.get()).toBe(before);

    sessionStore.setSessionConnected("a", false);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(before.sessions[0].connected).toBe(true);
    unsubscribe();
  });

  it("removing the active session leaves none active", () => {
    sessionStore.addSession(rec("a"));
    sessionStore.setActiveSession("a");
    sessionStore.removeSession("a");
    expect(sessionStore.activeId()).toBeNull();
  });

  it.each([
    ["reconnect", sessionStore.setReconnectHandler, sessionStore.requestReconnect],
    ["duplicate", sessionStore.setDuplicateHandler, sessionStore.requestDuplicate],
    ["Files", sessionStore.setFilesHandler, sessionStore.requestFiles],
  ])("a %s request reaches the handler in its slot, and none once the slot is emptied", (_slot, setHandler, request) => {
    const h = vi.fn();
    setHandler(h);
    request("a");
    setHandler(null);
    request("b");
    expect(h.mock.calls).toEqual([["a"]]);
  });
});

describe("loggingStore", () => {
  it.each([
    ["on", true],
    ["off", false],
    ["true", false],
    [null, false],
  ])("reads %j as %s", (stored, expected) => {
    if (stored === null) localStorage.removeItem("ostrel.logging.v1");
    else localStorage.setItem("ostrel.logging.v1", stored);
    loggingStore.load();
    expect(loggingStore.get()).toBe(expected);
  });

  it("stores on/off and notifies even when the value stays", () => {
    loggingStore.setLogging(true);
    const listener = vi.fn();
    const unsubscribe = loggingStore.subscribe(listener);
    loggingStore.setLogging(true);
    expect(listener).toHaveBeenCalledTimes(1);
    loggingStore.setLogging(false);
    expect(localStorage.getItem("ostrel.logging.v1")).toBe("off");
    unsubscribe();
  });
});

describe("addressHistory", () => {
  const KEY = "ostrel.address.history.v1";
  const ssh = (host: string, port = 22, username = "u"): AddressEntry => ({ host, port, username, protocol: "ssh" });
  beforeEach(() => localStorage.removeItem(KEY));

  it("keeps the 15 newest, moves a repeated address to the top, and tells case apart", () => {
    for (let i = 0; i < 20; i++) addToAddressHistory(ssh(`h${i}`));
    addToAddressHistory(ssh("h10"));
    addToAddressHistory(ssh("H10"));
    const list = readAddressHistory();
    expect(list).toHaveLength(15);
    expect(list.slice(0, 3).map((e) => e.host)).toEqual(["H10", "h10", "h19"]);
    expect(list.filter((e) => e.host === "h10")).toHaveLength(1);
  });

  it("tells protocol, port and user apart, and ignores an empty host", () => {
    addToAddressHistory(ssh("a"));
    addToAddressHistory({ host: "a", port: 22, username: "", protocol: "telnet" });
    addToAddressHistory(ssh("a", 2222));
    addToAddressHistory(ssh("a", 22, "v"));
    addToAddressHistory(ssh(""));
    expect(readAddressHistory()).toHaveLength(4);
    removeFromAddressHistory(ssh("a"));
    expect(readAddressHistory()).toHaveLength(3);
  });

  it.each([
    ["not json", "{oops"],
    ["not an array", '{"host":"a"}'],
  ])("reads %s as empty", (_label, raw) => {
    localStorage.setItem(KEY, raw);
    expect(readAddressHistory()).toEqual([]);
  });

  it("drops entries of the wrong shape", () => {
    localStorage.setItem(
      KEY,
      JSON.stringify([
        { host: "ok", port: 22, username: "u", protocol: "ssh" },
        { host: "badport", port: "22", username: "u", protocol: "ssh" },
        { host: 5, port: 22, username: "u" },
        { host: "nouser", port: 23 },
        null,
      ]),
    );
    expect(readAddressHistory().map((e) => e.host)).toEqual(["ok"]);
  });
});
