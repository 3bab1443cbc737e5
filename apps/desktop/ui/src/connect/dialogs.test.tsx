import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeHost, flush, type FakeHost } from "../testing/fakeHost";
import { HostKeyDialog } from "./HostKeyDialog";
import { connectSsh } from "./sessionOpening";
import { BACKDROP_GRACE_MS, Modal } from "../components/Modal";
import { PasswordPrompt } from "../components/PasswordPrompt";
import { noticeStore, clearError } from "../stores/noticeStore";
import { sessionStore } from "../stores/sessionStore";
import { pressBackdrop } from "../testing/backdrop";

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
  clearError();
  for (const s of sessionStore.list()) sessionStore.removeSession(s.id);
});
afterEach(cleanup);

const newKey = { status: "newKey", algorithm: "ssh-ed25519", fingerprint: "SHA256:fp1" };
const mismatch = {
  status: "mismatch",
  recordedAlgorithm: "ssh-rsa",
  recordedFingerprint: "SHA256:old",
  offeredAlgorithm: "ssh-ed25519",
  offeredFingerprint: "SHA256:new",
};

async function ask(answer: object, hostName = "box") {
  render(<HostKeyDialog />);
  host.answer("ssh_connect", () => answer);
  await act(async () => {
    await connectSsh({ host: hostName, port: 22, username: "u", password: "s3cret" });
  });
}

describe("HostKeyDialog", () => {
  it("new key: the safe button has the focus; Trust & connect retries with the password and the fingerprint", async () => {
    await ask(newKey);
    expect(screen.getByRole("dialog").className).toBe("modal modal-hostkey");
    expect(screen.getByText("ssh-ed25519 SHA256:fp1")).toBeTruthy();
    expect(document.activeElement?.textContent).toBe("Cancel");

    host.answer("ssh_connect", () => ({ status: "connected", sessionId: "s1" }));
    await act(async () => {
      fireEvent.click(screen.getByText("Trust & connect"));
      await flush();
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    const retry = host.callsOf("ssh_connect")[1].opts as Record<string, unknown>;
    expect(retry).toMatchObject({ host: "box", password: "s3cret", acceptFingerprint: "SHA256:fp1" });
    expect(sessionStore.find("s1")).toBeTruthy();
  });

  it("changed key: Keep refusing has the focus; forget, then connect again without a fingerprint", async () => {
    await ask(mismatch);
    expect(screen.getByRole("dialog").className).toBe("modal modal-hostkey modal-danger");
    expect(screen.getByText("HOST KEY CHANGED")).toBeTruthy();
    expect(document.activeElement?.textContent).toBe("Keep refusing");

    host.answer("ssh_connect", () => newKey);
    await act(async () => {
      fireEvent.click(screen.getByText("Forget host & re-verify"));
      await flush();
    });
    expect(host.callsOf("hostkey_forget")).toEqual([{ host: "box", port: 22 }]);
    const retry = host.callsOf("ssh_connect")[1].opts as Record<string, unknown>;
    expect("acceptFingerprint" in retry).toBe(false);
    // ...and the new-key question follows.
    expect(screen.getByText("Trust & connect")).toBeTruthy();
  });

  it("a failed forget shows its error and connects no more", async () => {
    await ask(mismatch);
    host.answer("hostkey_forget", () => Promise.reject("host key store: bad json"));
    await act(async () => {
      fireEvent.click(screen.getByText("Forget host & re-verify"));
      await flush();
    });
    expect(noticeStore.get().error).toBe("host key store: bad json");
    expect(host.callsOf("ssh_connect")).toHaveLength(1);
  });

  it.each(["Cancel", "Close", "Escape", "backdrop"])("%s closes without connecting", async (how) => {
    await ask(newKey);
    if (how === "Escape") fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    else if (how === "backdrop") pressBackdrop();
    else fireEvent.click(screen.getByRole("button", { name: how }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(host.callsOf("ssh_connect")).toHaveLength(1);
  });

  it("shows a hostile host name as text", async () => {
    await ask(newKey, "<img src=x onerror=alert(1)>");
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByText("<img src=x onerror=alert(1)>:22")).toBeTruthy();
  });
});

describe("Modal close rules", () => {
  it("closes on Escape inside, on a press on the backdrop itself and on the close button only", () => {
    const onClose = vi.fn();
    render(
      <>
        <input aria-label="outside" />
        <Modal title="T" onClose={onClose}>
          <input aria-label="inside" />
        </Modal>
      </>,
    );
    fireEvent.keyDown(screen.getByLabelText("outside"), { key: "Escape" });
    fireEvent.mouseDown(screen.getByLabelText("inside"));
    fireEvent.mouseUp(document.querySelector(".modal-overlay")!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByLabelText("inside"), { key: "Escape" });
    pressBackdrop();
    fireEvent.click(screen.getByTitle("Close"));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("keeps the dialog for a press on the backdrop that comes with the clicks that opened it", () => {
    const onClose = vi.fn();
    const clock = vi.spyOn(performance, "now").mockReturnValue(1000);
    try {
      render(
        <Modal title="T" onClose={onClose}>
          <input aria-label="inside" />
        </Modal>,
      );
      const pressAt = (t: number) => {
        clock.mockReturnValue(t);
        fireEvent.mouseDown(document.querySelector(".modal-overlay")!);
      };
      pressAt(1050);
      pressAt(1000 + BACKDROP_GRACE_MS - 1);
      expect(onClose).not.toHaveBeenCalled();
      pressAt(1000 + BACKDROP_GRACE_MS);
      expect(onClose).toHaveBeenCalledTimes(1);
    } finally {
      clock.mockRestore();
    }
  });

  it("drops the rules a dialog turns off", () => {
    const onClose = vi.fn();
    render(
      <Modal title="T" onClose={onClose} closeOnEscape={false} closeOnBackdrop={false} showClose={false}>
        <input aria-label="inside" />
      </Modal>,
    );
    fireEvent.keyDown(screen.getByLabelText("inside"), { key: "Escape" });
    pressBackdrop();
    expect(screen.queryByTitle("Close")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe("PasswordPrompt", () => {
  const target = { id: "n1", name: "web <b>1</b>", host: "h", username: "u" };

  it("connects with the target and the password, then closes", async () => {
    const onConnect = vi.fn(async () => {});
    const onClose = vi.fn();
    render(<PasswordPrompt target={target} onConnect={onConnect} onClose={onClose} />);
    expect(screen.getByText("Connect — web <b>1</b>")).toBeTruthy();
    expect(screen.getByText("u@h:22")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    await act(async () => {
      fireEvent.submit(screen.getByLabelText("Password").closest("form")!);
      await flush();
    });
    expect(onConnect).toHaveBeenCalledWith({ host: "h", port: 22, username: "u", password: "pw", sourceNodeId: "n1" }, expect.any(AbortSignal));
    expect(onClose).toHaveBeenCalled();
  });

  it.each(["Cancel", "Escape", "backdrop"])("%s while connecting cancels the connect and closes once", async (how) => {
    let finish!: () => void;
    let signal!: AbortSignal;
    const onConnect = vi.fn((_opts: unknown, cancel: AbortSignal) => {
      signal = cancel;
      return new Promise<void>((resolve) => (finish = resolve));
    });
    const onClose = vi.fn();
    render(<PasswordPrompt target={target} onConnect={onConnect} onClose={onClose} />);
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    await act(async () => {
      fireEvent.submit(screen.getByLabelText("Password").closest("form")!);
      await flush();
    });
    expect(screen.getByText("Connecting…")).toBeTruthy();
    expect(signal.aborted).toBe(false);
    if (how === "Escape") fireEvent.keyDown(screen.getByLabelText("Password"), { key: "Escape" });
    else if (how === "backdrop") pressBackdrop();
    else fireEvent.click(screen.getByRole("button", { name: how }));
    expect(signal.aborted).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(1);
    // The connect completing afterwards closes nothing a second time.
    await act(async () => {
      finish();
      await flush();
    });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps the dialog and the password on failure and shows the text", async () => {
    const onClose = vi.fn();
    render(<PasswordPrompt target={target} onConnect={() => Promise.reject("authentication failed for user u")} onClose={onClose} />);
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    await act(async () => {
      fireEvent.submit(screen.getByLabelText("Password").closest("form")!);
      await flush();
    });
    expect(screen.getByText("authentication failed for user u")).toBeTruthy();
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("pw");
    expect(screen.getByText("Connect")).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
  });
});
