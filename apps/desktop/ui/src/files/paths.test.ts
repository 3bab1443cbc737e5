import { formatSize, isRootPath, joinPath, localSeparator, parentPath, pathSeparator, splitRemotePath, type Separator } from "./paths";

describe("path helpers", () => {
  test.each<[string, string, Separator, string]>([
    ["/", "a", "/", "/a"],
    ["", "a", "/", "/a"],
    ["/home/me", "a", "/", "/home/me/a"],
    ["/home/me/", "a", "/", "/home/me/a"],
    ["C:\\", "a", "\\", "C:\\a"],
    ["C:\\Users", "a", "\\", "C:\\Users\\a"],
  ])("joinPath(%j, %j, %j) = %j", (folder, name, sep, want) => {
    expect(joinPath(folder, name, sep)).toBe(want);
  });

  test.each<[string, Separator, string]>([
    ["/home/me", "/", "/home"],
    ["/home", "/", "/"],
    ["/home/me/", "/", "/home"],
    ["/", "/", "/"],
    ["", "/", "/"],
    ["relative", "/", "relative"],
    ["C:\\Users\\me", "\\", "C:\\Users"],
    ["C:\\Users", "\\", "C:\\"],
    ["C:\\Users\\", "\\", "C:\\"],
    ["C:\\", "\\", "C:\\"],
    ["c:", "\\", "c:"],
  ])("parentPath(%j, %j) = %j", (path, sep, want) => {
    expect(parentPath(path, sep)).toBe(want);
  });

  test.each<[string, Separator, boolean]>([
    ["/", "/", true],
    ["", "/", true],
    ["/home", "/", false],
    ["c:", "\\", true],
    ["C:\\", "\\", true],
    ["C:\\x", "\\", false],
    ["CD:", "\\", false],
  ])("isRootPath(%j, %j) = %s", (path, sep, want) => {
    expect(isRootPath(path, sep)).toBe(want);
  });

  test("pathSeparator picks the backslash only when the path holds one", () => {
    expect(pathSeparator("C:\\Users")).toBe("\\");
    expect(pathSeparator("/home/me")).toBe("/");
    expect(pathSeparator("")).toBe("/");
  });

  test.each<[string, string, Separator]>([
    ["Linux x86_64", "/home/me/back\\slash", "/"],
    ["Linux x86_64", "C:\\Users", "/"],
    ["Win32", "C:\\Users", "\\"],
    ["Win32", "//server/share", "/"],
  ])("on %s the local separator of %j is %j", (platform, path, want) => {
    const spy = vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    try {
      expect(localSeparator(path)).toBe(want);
    } finally {
      spy.mockRestore();
    }
  });

  test.each<[number, string]>([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 K"],
    [1280, "1.3 K"],
    [1536, "1.5 K"],
    [1048575, "1024.0 K"],
    [1048576, "1.0 M"],
    [1073741823, "1024.0 M"],
    [1073741824, "1.0 G"],
    [5 * 1073741824 + 107374182, "5.1 G"],
  ])("formatSize(%d) = %j", (n, want) => {
    expect(formatSize(n)).toBe(want);
  });

  test.each<[string, string, string]>([
    ["/home/me/notes.txt", "/home/me", "notes.txt"],
    ["/notes.txt", "/", "notes.txt"],
    ["notes.txt", "/", "notes.txt"],
    ["dir/notes.txt", "dir", "notes.txt"],
  ])("splitRemotePath(%j) gives folder %j and name %j", (path, folder, name) => {
    expect(splitRemotePath(path)).toEqual({ folder, name });
  });
});
