import { installFakeHost, flush } from "../testing/fakeHost";
import { invoke, subscribe } from "./bridge";

describe("bridge", () => {
  it("rejects with the error text, whatever the host rejects with", async () => {
    const host = installFakeHost();
    host.answer("vault_lock", () => {
      throw new Error("no such session: x");
    });
    host.answer("vault_reset", () => Promise.reject("password required"));
    await expect(invoke("vault_lock")).rejects.toBe("no such session: x");
    await expect(invoke("vault_reset")).rejects.toBe("password required");
  });

  it("checks command names, argument shapes and answers at compile time", async () => {
    const host = installFakeHost();
    host.answer("local_home", () => "/home/me");
    const home: string = await invoke("local_home");
    expect(home).toBe("/home/me");
    // Never called: each line fails `tsc` unless the map of commands refuses it.
    const refused = () => {
      // @ts-expect-error a misspelt command name
      void invoke("vault_unlok", { master: "m" });
      // @ts-expect-error a required argument missing
      void invoke("vault_unlock");
      // @ts-expect-error an argument of the wrong type
      void invoke("ssh_resize", { id: "s", cols: "80", rows: 24 });
      // @ts-expect-error a session command of no protocol
      void invoke("rdp_write", { id: "s", dataB64: "" });
      // @ts-expect-error a host command's argument misspelt
      void invoke("opener:reveal_items", { path: ["/a"] });
      // @ts-expect-error the answer is a list of summaries, not text
      void invoke("vault_list").then((list: string) => list);
    };
    expect(refused).toBeTypeOf("function");
  });

  it("a subscription released before it completes is released on completion and delivers nothing", async () => {
    const host = installFakeHost();
    host.holdListens = true;
    const handler = vi.fn();
    const registered = vi.fn();
    const release = subscribe("ssh-data-1", handler, registered);
    release();
    await host.releaseListens();
    host.emit("ssh-data-1", "AA==");
    expect(host.listenerCount("ssh-data-1")).toBe(0);
    expect(handler).not.toHaveBeenCalled();
    expect(registered).not.toHaveBeenCalled();
  });

  it("delivers payloads until released", async () => {
    const host = installFakeHost();
    const handler = vi.fn();
    const release = subscribe("e", handler);
    await flush();
    host.emit("e", 1);
    release();
    host.emit("e", 2);
    expect(handler.mock.calls).toEqual([[1]]);
  });
});
