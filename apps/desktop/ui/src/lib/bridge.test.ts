import { installFakeHost, flush } from "../testing/fakeHost";
import { invoke, subscribe } from "./bridge";

describe("bridge", () => {
  it("rejects with the error text, whatever the host rejects with", async () => {
    const host = installFakeHost();
    host.answer("a", () => {
      throw new Error("no such session: x");
    });
    host.answer("b", () => Promise.reject("password required"));
    await expect(invoke("a")).rejects.toBe("no such session: x");
    await expect(invoke("b")).rejects.toBe("password required");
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
