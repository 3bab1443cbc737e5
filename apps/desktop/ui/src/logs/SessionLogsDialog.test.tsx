import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { giveLayoutRoom } from "../testing/layoutRoom";
import { installFakeHost, flush, type FakeHost } from "../testing/fakeHost";
import { sessionStore, type SessionRecord } from "../stores/sessionStore";
import { SessionLogsDialog } from "./SessionLogsDialog";
import { sessionAddress, sessionName } from "./sessionLabel";
import { logRows } from "./logLines";
import { pressBackdrop } from "../testing/backdrop";

let host: FakeHost;
const LOGS = "/data/logs";

// The log view's scroller gets room, so that its rows are drawn.
giveLayoutRoom(260, 400);

beforeEach(() => {
  host = installFakeHost();
  host.answer("logs_dir", () => LOGS);
  for (const s of sessionStore.list()) sessionStore.removeSession(s.id);
});
afterEach(cleanup);

async function open() {
  const onClose = vi.fn();
  await act(async () => {
    render(<SessionLogsDialog onClose={onClose} />);
    await flush();
  });
  return onClose;
}

async function click(el: Element) {
  await act(async () => {
    fireEvent.click(el);
    await flush();
  });
}

const add = (r: Omit<SessionRecord, "connected">) => sessionStore.addSession(r);
const title = () => document.querySelector(".modal-title")?.textContent;
const errorBox = () => document.querySelector(".modal-error")?.textContent ?? null;

describe("session labels", () => {
  it.each([
    [{ protocol: "local", host: "localhost", port: 0 }, "local terminal", "local terminal"],
    [{ protocol: "telnet", host: "sw1", port: 2323 }, "sw1:2323 (telnet)", "sw1:2323 (telnet)"],
    [{ protocol: "ssh", host: "box", port: 2222, username: "ann" }, "ann@box", "ann@box:2222"],
  ] as const)("%j is named %j and addressed %j", (s, name, address) => {
    expect([sessionName(s), sessionAddress(s)]).toEqual([name, address]);
  });
});

describe("log rows", () => {
  it.each([
    ["lines keep their ends", "a\r\nb\n\nc", 4, ["a\r\n", "b\n", "\n", "c"]],
    ["a long line is cut into rows", "abcdefghij\nk", 4, ["abcd", "efgh", "ij\n", "k"]],
    ["never inside a surrogate pair", "ab\u{1F600}cd", 3, ["ab", "\u{1F600}c", "d"]],
    ["nothing", "", 4, []],
  ])("%s", (_name, text, width, rows) => {
    expect(logRows(text, width)).toEqual(rows);
    expect(logRows(text, width).join("")).toBe(text);
  });
});

describe("SessionLogsDialog", () => {
  it("without logged sessions: the path, the empty line, and Open folder reveals the folder", async () => {
    add({ id: "s1", host: "box", port: 22, username: "u", protocol: "ssh" });
    await open();
    expect(document.querySelector(".log-dir-path")?.textContent).toBe(LOGS);
    expect(screen.getByText("No sessions in this run are being logged.")).toBeTruthy();
    await click(screen.getByText("Open folder"));
    expect(host.callsOf("opener:reveal_items")).toEqual([{ paths: [LOGS] }]);
  });

  it("lists logged sessions only, ended ones too, in store order", async () => {
    add({ id: "a", host: "box", port: 22, username: "ann", protocol: "ssh", logFile: `${LOGS}/a.log` });
    add({ id: "b", host: "x", port: 22, protocol: "ssh" });
    add({ id: "c", host: "localhost", port: 0, protocol: "local", logFile: `${LOGS}/c.log` });
    sessionStore.setSessionConnected("a", false);
    await open();
    const rows = [...document.querySelectorAll(".vault-row")].map((r) => [
      r.querySelector(".vault-name")?.textContent,
      r.querySelector(".vault-user")?.textContent,
    ]);
    expect(rows).toEqual([
      ["ann@box", `${LOGS}/a.log`],
      ["local terminal", `${LOGS}/c.log`],
    ]);
  });

  it.each([
    ["text with escapes", "\u001b[32mok\u001b[0m\r\n", "\u001b[32mok\u001b[0m\r\n"],
    ["an empty file", "", "(empty file)"],
  ])("View shows %s; the close button goes back to the list", async (_, content, shown) => {
    add({ id: "a", host: "box", port: 22, username: "ann", protocol: "ssh", logFile: `${LOGS}/a.log` });
    host.answer("read_log", () => content);
    const onClose = await open();
    await click(screen.getByText("View"));
    expect(host.callsOf("read_log")).toEqual([{ path: `${LOGS}/a.log` }]);
    expect(title()).toBe("Log contents");
    expect(document.querySelector(".log-view")?.textContent).toBe(shown);
    expect(document.querySelector(".modal-body .modal-note.mono")?.textContent).toBe(`${LOGS}/a.log`);
    await click(screen.getByTitle("Close"));
    expect(title()).toBe("Session logs");
    expect(onClose).not.toHaveBeenCalled();
  });

  it("a log that cannot be read keeps the list and shows the back end's text; the next View clears it", async () => {
    add({ id: "a", host: "box", port: 22, username: "ann", protocol: "ssh", logFile: `${LOGS}/a.log` });
    host.answer("read_log", () => Promise.reject("stream did not contain valid UTF-8"));
    await open();
    await click(screen.getByText("View"));
    expect(title()).toBe("Session logs");
    expect(errorBox()).toBe("stream did not contain valid UTF-8");
    host.answer("read_log", () => "fine");
    await click(screen.getByText("View"));
    expect(document.querySelector(".log-view")?.textContent).toBe("fine");
  });

  it("a failed logs_dir leaves the path empty and shows its text", async () => {
    host.answer("logs_dir", () => Promise.reject("no data directory"));
    await open();
    expect(document.querySelector(".log-dir-path")?.textContent).toBe("");
    expect(errorBox()).toBe("no data directory");
  });

  it("the backdrop closes from either view; Escape does nothing", async () => {
    add({ id: "a", host: "box", port: 22, username: "ann", protocol: "ssh", logFile: `${LOGS}/a.log` });
    host.answer("read_log", () => "x");
    const onClose = await open();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(onClose).not.toHaveBeenCalled();
    await click(screen.getByText("View"));
    pressBackdrop();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
