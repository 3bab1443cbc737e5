import { detectImportFormat, readDecimalPort, type ImportCandidate } from "./importFormats";
import { MAX_FOLDER_DEPTH, parseMRemoteNG, TOO_DEEP } from "./mremoteng";
import { decodeSessionName, parsePuttyReg, parsePuttySessionFile } from "./putty";
import { parseImportFile } from "./parseImportFile";

const REG_HEAD = "Windows Registry Editor Version 5.00\r\n\r\n";
const KEY = "[HKEY_CURRENT_USER\\Software\\Vendrimoor\\PuTTY\\Sessions\\";

/** The candidates without their keys, which only have to be unique. */
const plain = (cs: ImportCandidate[]) => cs.map(({ key: _key, ...rest }) => rest);

describe("detectImportFormat", () => {
  it.each([
    ["an XML declaration and the root", '<?xml version="1.0" encoding="utf-8"?>\n<mRemoteNG Name="x"></mRemoteNG>', "mremoteng"],
    ["the root in any case, no declaration", "<MREMOTENG>\n</MREMOTENG>", "mremoteng"],
    ["a longer tag name", "<?xml version='1.0'?><mRemoteNGX/>", "unknown"],
    ["the root after 4,000 characters, declared as XML", `  <?xml version="1.0"?>${" ".repeat(4000)}<mRemoteNG>`, "mremoteng"],
    ["the root after 4,000 characters, not declared", `${" ".repeat(4000)}<mRemoteNG>`, "unknown"],
    ["a registry export", `${REG_HEAD}${KEY}web]\r\n"HostName"="h"`, "putty-reg"],
    ["a registry export with doubled backslashes", `windows registry editor\nVendrimoor\\\\PuTTY\\\\Sessions`, "putty-reg"],
    ["a registry export of another program", `${REG_HEAD}[HKEY_CURRENT_USER\\Software\\Other]`, "unknown"],
    ["a session file", "Protocol=ssh\nHostName=h\n", "putty-session"],
    ["HostName not at the line's start", "  HostName=h", "unknown"],
    ["indented Protocol and PortNumber", "  Protocol=ssh\r\n\tPortNumber=22", "putty-session"],
    ["Protocol alone", "Protocol=ssh", "unknown"],
    ["PortNumber's white space on another line", "Protocol=ssh\n\nPortNumber\n=22", "unknown"],
    ["white space across lines before Protocol", "PortNumber=22\n \n Protocol=ssh", "putty-session"],
    ["a lone CR inside a line", "x\rHostName=h", "unknown"],
    ["HostName after CR LF", "x\r\nHostName=h", "putty-session"],
    ["this program's own export", JSON.stringify({ ostrelConnections: 1, nodes: [] }, null, 2), "unknown"],
  ])("%s", (_name, text, format) => {
    expect(detectImportFormat(text)).toBe(format);
  });
});

it.each([
  [undefined, 22],
  ["", 22],
  ["abc", 22],
  ["0", 22],
  ["-22", 22],
  ["  +2222x", 2222],
  ["8080", 8080],
  ["70000", 70000],
])("port text %j reads as %d", (text, port) => {
  expect(readDecimalPort(text)).toBe(port);
});

describe("parseMRemoteNG", () => {
  const file = `<?xml version="1.0" encoding="utf-8"?>
<mRemoteNG Name="Connections" Export="false" Protected="abc" ConfVersion="2.6">
  <Node Name="loose" Type="Connection" Hostname="top.example" Protocol="SSH2" />
  <Node Name="Servers" Type="Container" Expanded="true">
    <Node Name="web" Type="Connection" Hostname=" web.example " Protocol="SSH2" Port="  +2222x" Username=" alice " Password="hunter2" />
    <Node Name="Lab" Type="CONTAINER">
      <Node Name="db" Type="Connection" Hostname="db.example" Protocol="ssh1" Port="0" />
      <Node Type="Container"><Node Type="Connection" Hostname="deep" Protocol="ssh" Port="22" /></Node>
      <Other Name="ignored" Type="Connection" Hostname="x" Protocol="SSH2" />
      <node Name="lower-case element" Type="Connection" Hostname="lc" Protocol="SSH2" />
    </Node>
    <Node Name="desk" Type="Connection" Hostname="rdp.example" Protocol="RDP" />
    <Node Name="tel" Type="Connection" Hostname="t.example" Protocol="Telnet" />
    <Node Name="none" Type="Connection" Hostname="n.example" />
    <Node Name="blank" Type="Connection" Hostname="  " Protocol="SSH2" />
  </Node>
</mRemoteNG>`;

  it("reads SSH connections under containers, keeping only the folders below the top one", () => {
    const r = parseMRemoteNG(file);
    expect(plain(r.candidates)).toEqual([
      { name: "web", host: "web.example", port: 2222, username: "alice", folderPath: [] },
      { name: "db", host: "db.example", port: 22, username: "", folderPath: ["Lab"] },
      { name: "unnamed", host: "deep", port: 22, username: "", folderPath: ["Lab", "unnamed"] },
      { name: "lower-case element", host: "lc", port: 22, username: "", folderPath: ["Lab"] },
    ]);
    // RDP, Telnet, no protocol, blank host; the top-level connection is not counted.
    expect(r.skipped).toBe(4);
    const keys = r.candidates.map((c) => c.key);
    expect(new Set(keys).size).toBe(4);
    expect(keys.every((k) => /^imp-\d+$/.test(k))).toBe(true);
  });

  it.each([
    ["malformed XML", "<mRemoteNG><Node></mRemoteNG>", "not a valid mRemoteNG confCons.xml (XML parse error)"],
    ["another root", '<?xml version="1.0"?><Connections><mRemoteNG /></Connections>', "not a valid mRemoteNG confCons.xml (missing <mRemoteNG> root)"],
    [
      "entity declarations",
      '<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;&a;">]><mRemoteNG>&b;</mRemoteNG>',
      "not a valid mRemoteNG confCons.xml (XML parse error)",
    ],
    [
      "a document type that hides the rest of the file from a scan",
      `<?xml version="1.0"?><!DOCTYPE m [<!NOTATION n SYSTEM "> <!--">]><mRemoteNG><Node ${"a=\"1\" ".repeat(300)}/></mRemoteNG>`,
      "not a valid mRemoteNG confCons.xml (a DOCTYPE declaration)",
    ],
  ])("%s fails with a clear message", (_name, text, message) => {
    expect(() => parseMRemoteNG(text)).toThrow(message);
  });

  it("keeps hostile names as plain text", () => {
    const r = parseMRemoteNG(
      `<mRemoteNG><Node Type="Container" Name="&lt;img src=x onerror=alert(1)&gt;"><Node Name="&lt;script&gt;alert(1)&lt;/script&gt;" Type="Connection" Hostname="h" Protocol="SSH2" /></Node><Node Type="Container"/></mRemoteNG>`,
    );
    expect(plain(r.candidates)).toEqual([
      { name: "<script>alert(1)</script>", host: "h", port: 22, username: "", folderPath: [] },
    ]);
  });

  it("walks the deepest tree it takes and a large one; a deeper one is refused", () => {
    // The top-level container makes no folder: 65 nested containers give 64 folders.
    const nested = (containers: number) =>
      `<mRemoteNG>${'<Node Type="Container" Name="f">'.repeat(containers)}<Node Type="Connection" Name="bottom" Hostname="h" Protocol="SSH2"/>${"</Node>".repeat(containers)}</mRemoteNG>`;
    const [bottom] = parseMRemoteNG(nested(MAX_FOLDER_DEPTH + 1)).candidates;
    expect(bottom.name).toBe("bottom");
    expect(bottom.folderPath).toHaveLength(MAX_FOLDER_DEPTH);
    expect(() => parseMRemoteNG(nested(MAX_FOLDER_DEPTH + 2))).toThrow(TOO_DEEP);
    expect(() => parseMRemoteNG(nested(2000))).toThrow(TOO_DEEP);

    const many = 10000;
    const wide = `<mRemoteNG><Node Type="Container">${'<Node Type="Connection" Name="c" Hostname="h" Protocol="SSH2"/>'.repeat(many)}</Node></mRemoteNG>`;
    expect(parseMRemoteNG(wide).candidates).toHaveLength(many);
  }, 30_000); // the test environment's XML parser is slow on such files
});

describe("parsePuttyReg", () => {
  const reg = [
    "Windows Registry Editor Version 5.00",
    "",
    `${KEY}Default%20Settings]`,
    '"HostName"="default.example"',
    `${KEY}My%20Box]`,
    '"HostName"=" box.example "',
    '"PortNumber"=dword:00000016',
    '"UserName"="root"',
    '"Protocol"="ssh"',
    `${KEY}A+B]`,
    '"HostName"="ab.example"',
    '"PortNumber"=dword:00001f90',
    '"UserName"="first"',
    '"UserName"=" \\"quoted\\" \\\\ back "',
    `${KEY}short-port]`,
    '"HostName"="s.example"',
    '"PortNumber"=dword:16',
    `${KEY}bad%E0%A4%A]`,
    '"HostName"="bad.example"',
    '"Protocol"="SSH"',
    `${KEY}telnet]`,
    '"HostName"="t.example"',
    '"Protocol"="telnet"',
    `${KEY}empty]`,
    '"Protocol"="ssh"',
    "[HKEY_CURRENT_USER\\Software\\Other]",
    '"HostName"="not-a-session.example"',
    `${KEY}]`,
    '"HostName"="no-name.example"',
    `${KEY}last]`,
    '"HostName"="last.example"',
  ].join("\r\n");

  it("reads each session; Default Settings is dropped without counting", () => {
    const r = parsePuttyReg(reg);
    expect(plain(r.candidates)).toEqual([
      { name: "My Box", host: "box.example", port: 22, username: "root", folderPath: [] },
      { name: "A+B", host: "ab.example", port: 8080, username: '"quoted" \\ back', folderPath: [] },
      { name: "short-port", host: "s.example", port: 22, username: "", folderPath: [] },
      { name: "bad%E0%A4%A", host: "bad.example", port: 22, username: "", folderPath: [] },
      { name: "last", host: "last.example", port: 22, username: "", folderPath: [] },
    ]);
    expect(r.skipped).toBe(2); // telnet, empty host
  });

  it.each([
    ["My%20Box", "My Box"],
    ["A+B", "A+B"],
    ["50%25", "50%"],
    ["%zz", "%zz"],
  ])("session name %s decodes to %s", (raw, name) => {
    expect(decodeSessionName(raw)).toBe(name);
  });
});

describe("parsePuttySessionFile", () => {
  it.each([
    ["web01.txt", "HostName=web01.example\n", { name: "web01", host: "web01.example", port: 22, username: "" }],
    ["a.b.c", "HostName = h \r\nPortNumber= 2200\r\nUserName= bob\r\nProtocol=ssh\r\nnoise line\r\n", { name: "a.b", host: "h", port: 2200, username: "bob" }],
    [".hidden", "HostName=h\nHostName=later\nPortNumber=x", { name: ".hidden", host: "later", port: 22, username: "" }],
    ["noext", "HostName=h=x\n", { name: "noext", host: "h=x", port: 22, username: "" }],
  ])("%s gives one candidate", (fileName, text, expected) => {
    const r = parsePuttySessionFile(text, fileName);
    expect(plain(r.candidates)).toEqual([{ ...expected, folderPath: [] }]);
    expect(r.skipped).toBe(0);
  });

  it.each([
    ["a non-SSH protocol", "HostName=h\nProtocol=raw"],
    ["no host", "Protocol=ssh\nPortNumber=22"],
  ])("%s gives nothing and one skipped", (_name, text) => {
    expect(parsePuttySessionFile(text, "x.txt")).toEqual({ candidates: [], skipped: 1 });
  });
});

it("parseImportFile runs the matching reader; an unknown file gives nothing", () => {
  expect(parseImportFile("HostName=h", "box.txt")).toMatchObject({ format: "putty-session", skipped: 0 });
  expect(parseImportFile("hello", "x.txt")).toEqual({ format: "unknown", candidates: [], skipped: 0 });
});
