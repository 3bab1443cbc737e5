import { snippetStore } from "../snippets/snippetStore";
import { themeStore } from "../themes/themeStore";
import { saveWorkspace } from "../workspace/workspaceStore";
import { addToAddressHistory } from "./addressHistory";
import { installFakeHost } from "../testing/fakeHost";
import { SAVE_CHECK_MS } from "./localSave";
import { loggingStore } from "./loggingStore";
import { clearError, noticeStore } from "./noticeStore";

const quotaError = () => new DOMException("The quota has been exceeded.", "QuotaExceededError");

// Every place that keeps something in the page's storage, and the name the user reads for it.
const writers: Array<[string, () => void]> = [
  ["the snippets", () => snippetStore.addSnippet("deploy", "make deploy")],
  ["the address history", () => addToAddressHistory({ host: "srv", port: 22, username: "me", protocol: "ssh" })],
  ["the workspace", () => saveWorkspace({ grid: {} }, { s1: { title: "srv" } as never })],
  ["the theme", () => themeStore.chooseTheme(null, themeStore.get().defaultId)],
  ["the logging choice", () => loggingStore.setLogging(true)],
];

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  clearError();
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("a write of the page's storage that is not kept is said, naming what was not saved", () => {
  test.each(writers)("%s: refused at once (a full storage)", (what, write) => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw quotaError();
    });
    write();
    expect(noticeStore.get().error).toBe(`could not save ${what}: The quota has been exceeded. — it is lost when the window closes`);
  });

  test.each(writers)("%s: taken, then dropped by the engine (its database could not be written)", (what, write) => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {});
    write();
    expect(noticeStore.get().error).toBeNull();
    vi.advanceTimersByTime(SAVE_CHECK_MS);
    expect(noticeStore.get().error).toBe(`could not save ${what}: the page's storage did not keep it — it is lost when the window closes`);
  });

  test.each(writers)("%s: taken while the disk that holds the storage is full", async (what, write) => {
    const host = installFakeHost();
    host.answer("page_storage_room", () => ({ path: "/home/me/.local/share", freeBytes: 0 }));
    write();
    await vi.waitFor(() =>
      expect(noticeStore.get().error).toBe(
        `could not save ${what}: the disk that holds the page's storage (/home/me/.local/share) is full — it is lost when the window closes`,
      ),
    );
  });

  test("a kept write says nothing, and a check speaks only for the latest write of its key", async () => {
    installFakeHost().answer("page_storage_room", () => ({ path: "/home/me/.local/share", freeBytes: 50 * 2 ** 20 }));
    snippetStore.addSnippet("a", "echo a");
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    setItem.mockImplementationOnce(() => {}); // dropped...
    snippetStore.addSnippet("b", "echo b");
    setItem.mockRestore(); // ...but the next write of the same key is kept
    snippetStore.addSnippet("c", "echo c");
    await vi.advanceTimersByTimeAsync(SAVE_CHECK_MS);
    expect(noticeStore.get().error).toBeNull();
    expect(JSON.parse(localStorage.getItem("ostrel.snippets.v1")!).map((s: { name: string }) => s.name).slice(-3)).toEqual(["a", "b", "c"]);
  });
});
