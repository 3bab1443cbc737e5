import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeHost, flush, type FakeHost } from "../testing/fakeHost";
import { QuickConnect, portFromText } from "./QuickConnect";
import { portAfterProtocolChange } from "../lib/protocols";
import { readAddressHistory } from "../stores/addressHistory";
import { noticeStore, showError } from "../stores/noticeStore";
import { sessionStore } from "../stores/sessionStore";

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
  localStorage.clear();
  for (const s of sessionStore.list()) sessionStore.removeSession(s.id);
});
afterEach(cleanup);

describe("port rules", () => {
  it.each([
    ["22", "telnet", "23"],
    ["23", "ssh", "22"],
    ["2222", "telnet", "2222"],
    ["", "telnet", ""],
    ["23", "telnet", "23"],
  ] as const)("port %j after switching to %s is %j", (port, next, expected) => {
    expect(portAfterProtocolChange(port, next)).toBe(expected);
  });

  it.each([
    ["", 22],
    ["0", 22],
    ["abc", 22],
    [" 2222 ", 2222],
    ["-1", -1], // the back end refuses it with its own text
    ["70000", 70000],
  ])("port text %j connects to %i", (text, expected) => {
    expect(portFromText(text, 22)).toBe(expected);
  });
});

function fill(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}
async function submit() {
  await act(async () => {
    fireEvent.submit(screen.getByLabelText("host").closest("form")!);
    await flush();
  });
}

describe("QuickConnect", () => {
  it("a connect that ends in a key question still records the address and clears the password", async () => {
    render(<QuickConnect />);
    host.answer("ssh_connect", () => ({ status: "newKey", algorithm: "a", fingerprint: "f" }));
    fill("host", "  box  ");
    fill("port", "");
    fill("username", " root ");
    fill("password", "pw");
    showError("old error");
    await submit();
    expect((host.callsOf("ssh_connect")[0].opts as Record<string, unknown>)).toMatchObject({
      host: "box",
      port: 22,
      username: "root",
      password: "pw",
    });
    expect(readAddressHistory()).toEqual([{ host: "box", port: 22, username: "root", protocol: "ssh" }]);
    expect((screen.getByLabelText("password") as HTMLInputElement).value).toBe("");
    expect(noticeStore.get().error).toBeNull();
  });

  it("a failure shows its text and keeps history and password", async () => {
    render(<QuickConnect />);
    host.answer("ssh_connect", () => Promise.reject("connection failed: refused"));
    fill("host", "box");
    fill("username", "u");
    fill("password", "pw");
    await submit();
    expect(noticeStore.get().error).toBe("connection failed: refused");
    expect(readAddressHistory()).toEqual([]);
    expect((screen.getByLabelText("password") as HTMLInputElement).value).toBe("pw");
    expect(screen.getByText("Connect")).toBeTruthy();
  });

  it("Telnet hides the user fields, defaults to 23 and lists the address without a user", async () => {
    render(<QuickConnect />);
    fireEvent.change(screen.getByLabelText("protocol"), { target: { value: "telnet" } });
    expect((screen.getByLabelText("port") as HTMLInputElement).value).toBe("23");
    expect(screen.queryByLabelText("username")).toBeNull();
    host.answer("telnet_connect", () => ({ sessionId: "t1" }));
    fill("host", "Router");
    fill("port", "x");
    await submit();
    expect(host.callsOf("telnet_connect")[0].opts).toMatchObject({ host: "Router", port: 23 });
    fireEvent.focus(screen.getByLabelText("host"));
    fill("host", "rou");
    const item = document.querySelector(".qc-history-addr")!;
    expect(item.textContent).toBe("Router:23");
  });

  it("choosing a history entry fills the form; removing one redraws the list", () => {
    localStorage.setItem(
      "ostrel.address.history.v1",
      JSON.stringify([
        { host: "a.example", port: 2222, username: "ann", protocol: "ssh" },
        { host: "b.example", port: 23, username: "", protocol: "telnet" },
      ]),
    );
    render(<QuickConnect />);
    fireEvent.focus(screen.getByLabelText("host"));
    expect(document.querySelectorAll(".qc-history-item")).toHaveLength(2);
    fireEvent.click(screen.getAllByTitle("Remove from history")[1]);
    expect(document.querySelectorAll(".qc-history-item")).toHaveLength(1);
    fireEvent.click(screen.getByText("ann@a.example:2222"));
    expect((screen.getByLabelText("host") as HTMLInputElement).value).toBe("a.example");
    expect((screen.getByLabelText("port") as HTMLInputElement).value).toBe("2222");
    expect((screen.getByLabelText("username") as HTMLInputElement).value).toBe("ann");
    expect(document.querySelector(".qc-history")).toBeNull();
  });
});
