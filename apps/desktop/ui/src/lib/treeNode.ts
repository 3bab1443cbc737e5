// One node of the saved connection tree, as the tree commands carry it.
import type { RemoteProtocol } from "./protocols";

export interface TreeNode {
  id: string;
  kind: "folder" | "connection";
  name: string;
  host?: string;
  port?: number;
  username?: string;
  protocol?: RemoteProtocol;
  credentialId?: string;
  preConnectCommands?: string;
  postConnectCommands?: string;
  parentId: string | null;
}
