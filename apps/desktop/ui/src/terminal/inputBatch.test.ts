import { batchInput } from "./inputBatch";

describe("batchInput", () => {
  it("sends one write per destination and task, in order", async () => {
    const sent: Array<[string, string]> = [];
    const input = batchInput((text, destination) => sent.push([text, destination]));
    for (let i = 0; i < 100000; i++) input.push("\x1b[?1;2c", "session");
    input.push("x", "broadcast");
    input.push("y", "session");
    expect(sent).toEqual([]);
    await Promise.resolve();
    expect(sent).toEqual([
      ["\x1b[?1;2c".repeat(100000), "session"],
      ["x", "broadcast"],
      ["y", "session"],
    ]);
    input.push("z", "session");
    await Promise.resolve();
    expect(sent[3]).toEqual(["z", "session"]);
  });
});
