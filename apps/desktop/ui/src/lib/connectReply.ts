// The answer of `ssh_connect`: only "connected" opens a session; the other two ask about the
// server's host key.
export type ConnectReply =
  | { status: "connected"; sessionId: string; logFile?: string }
  | { status: "newKey"; algorithm: string; fingerprint: string }
  | {
      status: "mismatch";
      recordedAlgorithm: string;
      recordedFingerprint: string;
      offeredAlgorithm: string;
      offeredFingerprint: string;
    };
