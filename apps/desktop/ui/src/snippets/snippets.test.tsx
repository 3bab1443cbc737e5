import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeHost, flush, type FakeHost } from "../testing/fakeHost";
import { decodeBase64Bytes } from "../lib/base64";
import { sessionStore } from "../stores/sessionStore";
import { broadcastStore } from "../stores/broadcastStore";
import { SNIPPETS_KEY, readSnippets, snippetStore } from "./snippetStore";
import { CommandsTab } from "./CommandsTab";
import { CONFIRM_GAP_MS, DELETE_ARM_MS as SNIPPET_DELETE_ARM_MS } from "../components/TwoPressDelete";
import { insertSnippet } from "./insertSnippet";
import { giveLayoutRoom } from "../testing/layoutRoom";

giveLayoutRoom();

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
  localStorage.clear();
  snippetStore.load();
  for (const s of sessionStore.list()) sessionStore.removeSession(s.id);
  broadcastStore.setBroadcast(false);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const stored = () => JSON.parse(localStorage.getItem(SNIPPETS_KEY) ?? "null");
const written = (name: string) =>
  host.callsOf(name).map((a) => ({ id: a.id, text: new TextDecoder().decode(decodeBase64Bytes(String(a.dataB64))) }));
const status = () => document.querySelector(".snippet-status")?.textContent ?? null;

async function fill(name: string, command: string) {
  await act(async () => {
    fireEvent.change(screen.getByPlaceholderText("name (e.g. tail app logs)"), { target: { value: name } });
    fireEvent.change(screen.getByPlaceholderText("the command text"), { target: { value: command } });
    fireEvent.submit(screen.getByPlaceholderText("the command text").closest("form")!);
  });
}

async function click(el: Element) {
  await act(async () => {
    fireEvent.click(el);
    await flush();
  });
}

describe("snippetStore", () => {
  it.each([
    ["missing", null, []],
    ["not JSON", "{nope", []],
    ["not an array", '{"id":"a"}', []],
    [
      "an array with bad elements",
      JSON.stringify([
        { id: "a", name: "n", command: "c", extra: 1 },
        { id: "b", name: "n" },
        null,
        "x",
        { id: 3, name: "n", command: "c" },
      ]),
      [{ id: "a", name: "n", command: "c" }],
    ],
  ])("a %s stored value reads as %j", (_, raw, list) => {
    if (raw !== null) localStorage.setItem(SNIPPETS_KEY, raw);
    expect(readSnippets()).toEqual(list);
  });

  it("every change is written back whole", () => {
    const a = snippetStore.addSnippet("a", "ls");
    const b = snippetStore.addSnippet("b", "pwd");
    expect(a.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    snippetStore.updateSnippet(a.id, "a2", "ls -la");
    snippetStore.removeSnippet(b.id);
    expect(stored()).toEqual([{ id: a.id, name: "a2", command: "ls -la" }]);
    snippetStore.load();
    expect(snippetStore.get()).toEqual(stored());
  });
});

describe("CommandsTab", () => {
  it("adds with a trimmed name and the command as typed; blank fields add nothing", async () => {
    render(<CommandsTab />);
    expect(screen.getByText("No snippets yet — add one below.")).toBeTruthy();
    await fill("  ", "ls");
    await fill("x", " \n ");
    expect(snippetStore.get()).toEqual([]);
    await fill("  tail logs ", "  tail -f /var/log/app.log\n");
    expect(snippetStore.get().map((s) => [s.name, s.command])).toEqual([["tail logs", "  tail -f /var/log/app.log\n"]]);
    expect((screen.getByPlaceholderText("the command text") as HTMLTextAreaElement).value).toBe("");
  });

  it("edit fills the form, Save replaces in place, Cancel leaves editing", async () => {
    snippetStore.addSnippet("a", "ls");
    snippetStore.addSnippet("b", "pwd");
    render(<CommandsTab />);
    await click(screen.getByLabelText("Edit a"));
    expect(screen.getByText("Edit snippet")).toBeTruthy();
    expect((screen.getByPlaceholderText("the command text") as HTMLTextAreaElement).value).toBe("ls");
    await fill("a2", "ls -la");
    expect(snippetStore.get().map((s) => [s.name, s.command])).toEqual([
      ["a2", "ls -la"],
      ["b", "pwd"],
    ]);
    expect(screen.getByText("Add snippet")).toBeTruthy();
    await click(screen.getByLabelText("Edit b"));
    await click(screen.getByText("Cancel"));
    expect(screen.getByText("Add snippet")).toBeTruthy();
    expect((screen.getByPlaceholderText("name (e.g. tail app logs)") as HTMLInputElement).value).toBe("");
  });

  it("delete needs a second click within 3 seconds, and deleting the edited snippet leaves editing", async () => {
    vi.useFakeTimers();
    snippetStore.addSnippet("a", "ls");
    render(<CommandsTab />);
    const del = () => screen.getByLabelText("Delete a");
    await click(del());
    expect([del().title, del().className]).toEqual(["Click again to delete", "icon-btn danger confirming"]);
    await act(async () => {
      vi.advanceTimersByTime(SNIPPET_DELETE_ARM_MS + 1);
    });
    await click(del());
    expect(snippetStore.get()).toHaveLength(1);
    await click(screen.getByLabelText("Edit a"));
    await act(async () => {
      vi.advanceTimersByTime(CONFIRM_GAP_MS);
    });
    await click(del());
    expect(snippetStore.get()).toEqual([]);
    expect(screen.getByText("Add snippet")).toBeTruthy();
  });

  it.each([
    ["ssh", "box", "ssh_write", "inserted into box"],
    ["telnet", "sw1", "telnet_write", "inserted into sw1"],
    ["local", "localhost", "local_write", "inserted into local terminal"],
  ] as const)("Insert types a multi-line command into the active %s session in one write", async (protocol, h, write, text) => {
    sessionStore.addSession({ id: "other", host: "o", port: 22, protocol: "ssh" });
    sessionStore.addSession({ id: "s1", host: h, port: 22, protocol });
    sessionStore.setActiveSession("s1");
    broadcastStore.setBroadcast(true);
    snippetStore.addSnippet("multi", "cd /tmp &&\n  ls é");
    render(<CommandsTab />);
    const terminal = document.body.appendChild(document.createElement("div"));
    terminal.setAttribute("data-session-id", "s1");
    const keys = terminal.appendChild(document.createElement("textarea"));
    await click(screen.getByText("Insert"));
    expect(written(write)).toEqual([{ id: "s1", text: "cd /tmp &&\n  ls é" }]);
    expect(host.calls).toHaveLength(1);
    expect(status()).toBe(text);
    expect(document.activeElement).toBe(keys); // Enter now goes to the terminal
    terminal.remove();
  });

  it("Insert without an active terminal is disabled and sends nothing; a failed write shows its text", async () => {
    snippetStore.addSnippet("a", "ls");
    render(<CommandsTab />);
    const insert = screen.getByText("Insert") as HTMLButtonElement;
    expect([insert.disabled, insert.title]).toEqual([true, "Focus a terminal first"]);
    expect(await insertSnippet("ls")).toBe("focus a terminal pane first");
    expect(host.calls).toHaveLength(0);

    act(() => {
      sessionStore.addSession({ id: "s1", host: "box", port: 22, protocol: "ssh" });
      sessionStore.setActiveSession("s1");
    });
    expect(insert.disabled).toBe(false);
    host.answer("ssh_write", () => Promise.reject("session ended"));
    await click(screen.getByText("Insert"));
    expect(status()).toBe("session ended");
  });
});
