import { render, screen, fireEvent, act, waitFor } from "@testing-library/react";
import { giveLayoutRoom } from "../testing/layoutRoom";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { connectionStore, type TreeNode } from "../stores/connectionStore";
import { noticeStore, hideNotice } from "../stores/noticeStore";
import { ImportDialog, NOT_RECOGNIZED } from "./ImportDialog";
import { importCandidates, importFolderName } from "./importConnections";
import {
  DOWNLOAD_ENDED_EVENT,
  exportConnections,
  exportConnectionsJson,
  exportFailedText,
  exportFileName,
  EXPORT_NOTICE,
} from "./exportConnections";
import { parseImportFile } from "./parseImportFile";
import type { ImportCandidate } from "./importFormats";

let host: FakeHost;

// The preview's scroller gets room, so that its rows are drawn.
giveLayoutRoom(260, 400);

beforeEach(() => {
  host = installFakeHost();
  connectionStore.setNodes([]);
  hideNotice();
});

const candidate = (name: string, folderPath: string[] = [], extra: Partial<ImportCandidate> = {}): ImportCandidate => ({
  key: `k-${name}`,
  name,
  host: `${name}.example`,
  port: 22,
  username: "",
  folderPath,
  ...extra,
});

describe("importing candidates", () => {
  const day = new Date(2026, 0, 5, 23, 30);

  it("builds the import folder and the source's folders below it, reusing only its own", async () => {
    connectionStore.setNodes([{ id: "old", kind: "folder", name: "Lab", parentId: null }]);
    const counts = await importCandidates(
      "mremoteng",
      [candidate("a", ["Lab"], { username: "root", port: 2222 }), candidate("b", ["Lab", "Sub"]), candidate("c", ["Lab"]), candidate("d")],
      day,
    );
    expect(counts).toEqual({ imported: 4, folders: 3, refused: 0, saved: 4, error: null });
    const nodes = connectionStore.get().slice(1);
    const byName = (n: string) => nodes.find((x) => x.name === n)!;
    const top = byName("Imported from mRemoteNG (2026-01-05)");
    expect(top).toEqual({ id: top.id, kind: "folder", name: top.name, parentId: null });
    expect(byName("Lab").parentId).toBe(top.id);
    expect(byName("Sub").parentId).toBe(byName("Lab").id);
    expect(byName("a")).toEqual({ id: byName("a").id, kind: "connection", name: "a", host: "a.example", port: 2222, username: "root", parentId: byName("Lab").id });
    expect(byName("c").parentId).toBe(byName("Lab").id);
    expect(byName("d").parentId).toBe(top.id);
    // No credential, command lines, protocol, nor an empty user name.
    expect(Object.keys(byName("b"))).toEqual(["id", "kind", "name", "host", "port", "parentId"]);
    // Every node reached the back end, parents before their children.
    const sent = host.callsOf("connections_upsert").map((c) => (c.node as TreeNode).name);
    expect(sent).toEqual(nodes.map((n) => n.name));
    expect(sent.indexOf("Sub")).toBeLessThan(sent.indexOf("b"));
  });

  it("puts a large import into the tree in one change, and sends it in order without holding the page", async () => {
    const listener = vi.fn();
    const off = connectionStore.subscribe(listener);
    const many = Array.from({ length: 2000 }, (_, i) => candidate(`h${i}`, [`g${i % 20}`]));
    const done = importCandidates("mremoteng", many, day);
    // Not every node leaves in the task of the click; in the end all have, in the tree's order.
    expect(host.callsOf("connections_upsert").length).toBeLessThan(2021);
    expect(await done).toEqual({ imported: 2000, folders: 21, refused: 0, saved: 2000, error: null });
    off();
    expect(listener).toHaveBeenCalledTimes(1);
    expect(connectionStore.get()).toHaveLength(2021);
    expect(host.callsOf("connections_upsert")).toHaveLength(2021);
    expect(host.callsOf("connections_upsert").map((a) => (a.node as TreeNode).id)).toEqual(connectionStore.get().map((n) => n.id));
  });

  it("a second import on the same day makes a second top-level folder", async () => {
    await importCandidates("putty-reg", [candidate("a")], day);
    await importCandidates("putty-session", [candidate("a")], day);
    const tops = connectionStore.get().filter((n) => n.parentId === null);
    expect(tops.map((n) => n.name)).toEqual(["Imported from PuTTY (2026-01-05)", "Imported from PuTTY (2026-01-05)"]);
    expect(tops[0].id).not.toBe(tops[1].id);
  });

  it("a port the tree cannot store is refused instead of vanishing later", async () => {
    expect(await importCandidates("putty-session", [candidate("big", [], { port: 70000 })], day)).toEqual({
      imported: 0,
      folders: 0,
      refused: 1,
      saved: 0,
      error: null,
    });
    expect(connectionStore.get()).toEqual([]);
  });

  it("names the folder by the local date", () => {
    expect(importFolderName("mremoteng", new Date(2026, 11, 31, 23, 59))).toBe("Imported from mRemoteNG (2026-12-31)");
  });
});

describe("export", () => {
  const nodes: TreeNode[] = [
    { id: "f", kind: "folder", name: "F", credentialId: "c0", parentId: null },
    { id: "n", kind: "connection", name: "N", host: "h", port: 22, username: "u", protocol: "ssh", credentialId: "c1", preConnectCommands: "a\nb", parentId: "f" },
  ];

  it("writes the nodes in order without credential links, two-space indented", () => {
    expect(exportConnectionsJson([])).toBe('{\n  "ostrelConnections": 1,\n  "nodes": []\n}');
    const text = exportConnectionsJson(nodes);
    expect(text).not.toMatch(/credentialId|c0|c1/);
    const back = JSON.parse(text);
    expect(Object.keys(back)).toEqual(["ostrelConnections", "nodes"]);
    expect(Object.keys(back.nodes[1])).toEqual(["id", "kind", "name", "host", "port", "username", "protocol", "preConnectCommands", "parentId"]);
    expect(back.nodes).toEqual(nodes.map(({ credentialId: _c, ...rest }) => rest));
    // The import dialog does not take the program's own export.
    expect(parseImportFile(text, exportFileName()).format).toBe("unknown");
  });

  it("names the file by the UTC date and hands it over as a download; the notice waits for the engine's end of it", async () => {
    expect(exportFileName(new Date(Date.UTC(2026, 2, 9, 23, 59)))).toBe("ostrel-connections-2026-03-09.json");
    host.answer("connections_load", () => nodes);
    await connectionStore.load();
    let made = 0;
    let blob: Blob | null = null;
    URL.createObjectURL = vi.fn((b: Blob) => {
      blob = b;
      return `blob:x${++made}`;
    });
    URL.revokeObjectURL = vi.fn();
    const clicked: HTMLAnchorElement[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    await exportConnections();
    expect(clicked).toHaveLength(1);
    expect(clicked[0].download).toMatch(/^ostrel-connections-\d{4}-\d\d-\d\d\.json$/);
    expect(clicked[0].isConnected).toBe(false);
    expect(blob!.type).toBe("application/json");
    expect(noticeStore.get().notice).toBeNull();

    // Another download's end says nothing about this one.
    host.emit(DOWNLOAD_ENDED_EVENT, { url: "blob:other", path: "/dl/other", ok: true });
    expect(noticeStore.get().notice).toBeNull();
    host.emit(DOWNLOAD_ENDED_EVENT, { url: "blob:x1", path: "/dl/ostrel-connections.json", ok: true });
    expect(noticeStore.get().notice).toBe(EXPORT_NOTICE);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:x1");
    expect(host.listenerCount(DOWNLOAD_ENDED_EVENT)).toBe(0);

    // A download the engine could not write: its error, and no notice.
    hideNotice();
    await exportConnections();
    const failed = { url: "blob:x2", path: "/full/ostrel-connections.json", ok: false, error: "No space left on device" };
    host.emit(DOWNLOAD_ENDED_EVENT, failed);
    expect(noticeStore.get().notice).toBeNull();
    expect(noticeStore.get().error).toBe("connections not exported: /full/ostrel-connections.json: No space left on device");
    expect(exportFailedText({ ...failed, path: "" })).toBe("connections not exported: No space left on device");
    click.mockRestore();
  });

  it("is refused while the saved tree is not loaded: no file, and the load's error said", async () => {
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    const damaged = "/data/connections.json: expected value at line 1 column 1";
    host.answer("connections_load", () => Promise.reject(damaged));
    vi.spyOn(console, "error").mockImplementation(() => {});
    await connectionStore.load();
    await exportConnections();
    expect(click).not.toHaveBeenCalled();
    expect(noticeStore.get().notice).toBeNull();
    expect(noticeStore.get().error).toBe(`connections not exported: the saved connections could not be loaded: ${damaged}`);
    vi.restoreAllMocks();
  });
});

describe("ImportDialog", () => {
  const mremoteng = `<?xml version="1.0"?>
<mRemoteNG>
  <Node Name="Servers" Type="Container">
    <Node Name="Lab" Type="Container">
      <Node Name="&lt;script&gt;alert(1)&lt;/script&gt;" Type="Connection" Hostname="lab1" Protocol="SSH2" Username="ops" Port="2222" />
    </Node>
    <Node Name="plain" Type="Connection" Hostname="p.example" Protocol="SSH2" />
    <Node Name="desk" Type="Connection" Hostname="rdp" Protocol="RDP" />
  </Node>
</mRemoteNG>`;

  function choose(content: string | Uint8Array<ArrayBuffer>, name: string) {
    const input = document.querySelector<HTMLInputElement>("input[type=file]")!;
    fireEvent.change(input, { target: { files: [new File([content], name)] } });
  }

  /** The text as Registry Editor saves it: UTF-16 with a byte-order mark. */
  function utf16(text: string, order: "le" | "be"): Uint8Array<ArrayBuffer> {
    const bytes = new Uint8Array(2 + 2 * text.length);
    const view = new DataView(bytes.buffer);
    view.setUint16(0, 0xfeff, order === "le");
    for (let i = 0; i < text.length; i++) view.setUint16(2 + 2 * i, text.charCodeAt(i), order === "le");
    return bytes;
  }

  const note = () => document.querySelector(".modal-body .modal-note")?.textContent;
  const errorText = () => document.querySelector(".modal-error")?.textContent;

  it("previews a file, imports the checked connections and reports the counts", async () => {
    const onClose = vi.fn();
    render(<ImportDialog onClose={onClose} />);
    expect(document.querySelector(".modal.modal-import")).not.toBeNull();
    expect(document.querySelector<HTMLInputElement>("input[type=file]")!.accept).toBe(".xml,.reg,.txt,text/xml,application/xml");
    choose(mremoteng, "confCons.xml");
    await screen.findByText("Deselect all");
    expect(note()).toBe("mRemoteNG (confCons.xml) — confCons.xml. 2 connections found, 1 skipped (non-SSH or blank host).");
    // The hostile name is text, never markup.
    expect(document.querySelector(".import-list script")).toBeNull();
    const rows = [...document.querySelectorAll(".import-row")].map((r) => r.textContent);
    expect(rows).toEqual(["Lab / <script>alert(1)</script>ops@lab1:2222", "plainp.example:22"]);
    expect(screen.getByText("2 / 2 selected")).toBeTruthy();

    fireEvent.click(document.querySelectorAll<HTMLInputElement>(".import-row input")[1]);
    expect(screen.getByText("1 / 2 selected")).toBeTruthy();
    fireEvent.click(screen.getByText("Select all"));
    fireEvent.click(screen.getByText("Deselect all"));
    fireEvent.click(screen.getByText("Import 0 connections"));
    expect(errorText()).toBe("Select at least one connection to import.");
    fireEvent.click(document.querySelectorAll<HTMLInputElement>(".import-row input")[0]);
    fireEvent.click(screen.getByText("Import 1 connection"));

    await waitFor(() => expect(document.querySelector(".import-done")).not.toBeNull());
    expect(note()).toBe(
      "Imported 1 connection into 2 new folders, skipped 2. No passwords were imported — bind a vault credential or connect with a password prompt as usual.",
    );
    expect(connectionStore.get().map((n) => n.name)).toEqual([expect.stringMatching(/^Imported from mRemoteNG \(/), "Lab", "<script>alert(1)</script>"]);
    fireEvent.click(screen.getByText("Done"));
    expect(onClose).toHaveBeenCalled();
  });

  // The back end refusing saves: the dialog says what was saved, never "Imported".
  it.each([
    ["every save refused", () => true, "Import failed: No space left on device (os error 28). 0 of 2 connections saved."],
    ["one connection's save refused", (name: string) => name === "plain", "Import failed: No space left on device (os error 28). 1 of 2 connections saved."],
  ])("%s: the failure and the saved count", async (_name, refuse, message) => {
    host.answer("connections_upsert", (args) => {
      if (refuse((args.node as TreeNode).name)) throw "No space left on device (os error 28)";
      return null;
    });
    host.answer("connections_load", () => []);
    render(<ImportDialog onClose={() => {}} />);
    choose(mremoteng, "confCons.xml");
    fireEvent.click(await screen.findByText("Import 2 connections"));
    await waitFor(() => expect(errorText()).toBe(message));
    expect(document.querySelector(".import-done")).toBeNull();
    expect(screen.getByText("Done")).toBeTruthy();
  });

  it("cuts a long folder path and name in a row, and keeps them whole in its tool tip", async () => {
    const deep = Array.from({ length: 64 }, (_, i) => `<Node Type="Container" Name="${"f".repeat(99)}${i % 10}">`).join("");
    const name = "n".repeat(300);
    render(<ImportDialog onClose={() => {}} />);
    choose(
      `<?xml version="1.0"?><mRemoteNG><Node Type="Container">${deep}<Node Name="${name}" Type="Connection" Hostname="h" Protocol="SSH2"/>${"</Node>".repeat(65)}</mRemoteNG>`,
      "confCons.xml",
    );
    await screen.findByText("Deselect all");
    const label = document.querySelector<HTMLElement>(".import-row .import-name")!;
    // The end of the nearest folder and the start of the name stay in view.
    expect(label.textContent).toMatch(/^…f{76}3 \/ n{120}…$/);
    expect(label.textContent!.length).toBe(1 + 80 + 121);
    expect(label.title).toBe(`${Array.from({ length: 64 }, (_, i) => `${"f".repeat(99)}${i % 10}`).join(" / ")} / ${name}`);
  });

  it.each(["le", "be"] as const)("reads a registry export saved as UTF-16 (%s) with its byte-order mark", async (order) => {
    render(<ImportDialog onClose={() => {}} />);
    const reg =
      "Windows Registry Editor Version 5.00\r\n\r\n" +
      "[HKEY_CURRENT_USER\\Software\\Vendrimoor\\PuTTY\\Sessions\\Caf%C3%A9%20box]\r\n" +
      '"HostName"="café.example"\r\n"PortNumber"=dword:00000016\r\n"UserName"="zoë"\r\n';
    choose(utf16(reg, order), "putty.reg");
    await screen.findByText("Deselect all");
    expect(note()).toBe("PuTTY sessions (.reg export) — putty.reg. 1 connection found.");
    expect(document.querySelector(".import-row")?.textContent).toBe("Café boxzoë@café.example:22");
  });

  it.each([
    ["an unknown file", "just text", "notes.txt", NOT_RECOGNIZED],
    ["this program's export", exportConnectionsJson([]), "ostrel-connections-2026-01-01.json", NOT_RECOGNIZED],
    [
      "connections only at the top level",
      '<?xml version="1.0"?><mRemoteNG><Node Type="Connection" Hostname="h" Protocol="SSH2"/></mRemoteNG>',
      "confCons.xml",
      "Parsed as mRemoteNG (confCons.xml) but found no importable SSH connections.",
    ],
    [
      "only skipped sessions",
      "HostName=h\nProtocol=telnet\n",
      "t.txt",
      "Parsed as PuTTY session file but found no importable SSH connections (1 entries skipped — non-SSH or blank host).",
    ],
    ["a broken XML file", "<?xml version='1.0'?><mRemoteNG><Node></mRemoteNG>", "c.xml", "Error: not a valid mRemoteNG confCons.xml (XML parse error)"],
    [
      "an element with too many attributes",
      `<?xml version="1.0"?><mRemoteNG><Node Type="Container" ${Array.from({ length: 257 }, (_, i) => `a${i}=""`).join(" ")}/></mRemoteNG>`,
      "c.xml",
      "Error: not a valid mRemoteNG confCons.xml (an element with over 256 attributes)",
    ],
    [
      "more connections than the preview lists",
      `<?xml version="1.0"?><mRemoteNG><Node Type="Container">${'<Node Hostname="h" Protocol="SSH2"/>'.repeat(5_001)}</Node></mRemoteNG>`,
      "c.xml",
      "Error: file holds 5001 connections, more than 5000 at once",
    ],
  ])("%s stays at the pick step with its message", async (_name, text, fileName, message) => {
    render(<ImportDialog onClose={() => {}} />);
    choose(text, fileName);
    await waitFor(() => expect(errorText()).toBe(message), { timeout: 10_000 });
    expect(screen.getByText("Choose file…")).toBeTruthy();
    expect(connectionStore.get()).toEqual([]);
    // The chooser was reset, so the same file can be picked again.
    expect(document.querySelector<HTMLInputElement>("input[type=file]")!.value).toBe("");
  }, 30_000); // the test environment's XML parser is slow on the 5,001-connection file

  it("refuses a file too large to be a connection list before reading it", async () => {
    render(<ImportDialog onClose={() => {}} />);
    const big = new File(["x"], "huge.xml");
    Object.defineProperty(big, "size", { value: 64 * 1024 * 1024 });
    const read = vi.spyOn(big, "arrayBuffer");
    act(() => {
      fireEvent.change(document.querySelector("input[type=file]")!, { target: { files: [big] } });
    });
    await waitFor(() => expect(errorText()).toBe("Error: file is too large to import (over 32 MiB)"));
    expect(read).not.toHaveBeenCalled();
  });
});
