// Opening a saved connection from the tree: Telnet at once; SSH with the credential it resolves
// to (its own or its nearest folder's), the password prompt without one, and the vault first
// when the credential needs a locked vault.
import { errorText } from "../lib/bridge";
import { askForPassword, connectSsh, connectTelnet, type PasswordRequest } from "../connect/sessionOpening";
import { connectionStore, resolveCredential, type TreeNode } from "../stores/connectionStore";
import { vaultStore } from "../stores/vaultStore";
import { showError, showNotice } from "../stores/noticeStore";
import { openVaultForConnection } from "../vault/vaultDialogState";
import { portOf } from "./treeModel";

// The page shows one password prompt at a time: "Connect all" on a folder of connections
// without credentials asks for them one after another instead of dropping all but the last.
const waiting: PasswordRequest[] = [];
let prompting = false;

function askInTurn(request: PasswordRequest): void {
  waiting.push(request);
  if (!prompting) showNextPrompt();
}

function showNextPrompt(): void {
  const request = waiting.shift();
  prompting = request !== undefined;
  if (!request) return;
  askForPassword({
    ...request,
    done: () => {
      request.done();
      // After the page has taken the closed prompt away.
      setTimeout(showNextPrompt, 0);
    },
  });
}

const notifyConnecting = (node: TreeNode) => showNotice(`connecting to ${node.name}…`);

export function connectNode(node: TreeNode): void {
  if (node.protocol === "telnet") {
    notifyConnecting(node);
    connectTelnet(node.host ?? "", portOf(node), node.id).catch((reason) => showError(errorText(reason)));
    return;
  }
  const host = node.host ?? "";
  const port = portOf(node);
  const username = node.username ?? "";
  const credentialId = resolveCredential(node, connectionStore.get());
  if (!credentialId) {
    askInTurn({
      target: { id: node.id, name: node.name, host, port, username },
      connect: (v, cancel) => connectSsh({ ...v }, cancel),
      done: () => {},
    });
    return;
  }
  if (vaultStore.isUnlocked()) {
    notifyConnecting(node);
    connectSsh({ host, port, username, credentialId, sourceNodeId: node.id }).catch((reason) =>
      showError(errorText(reason)),
    );
    return;
  }
  // The vault dialog keeps the node and runs this flow again once the vault is open.
  openVaultForConnection(node, connectNode);
}
