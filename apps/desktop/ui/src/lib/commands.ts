// The back end's commands as the page calls them: for each command name, the arguments it
// reads and the answer it gives on success (a failure is always its error text). `invoke`
// takes its name and arguments from this map, so a misspelt name or a wrong argument shape
// fails the type check.
import type { FileEntry } from "../files/fileEntry";
import type { ConnectReply } from "./connectReply";
import type { SessionProtocol } from "./protocols";
import type { TransferRecord } from "./transferRecord";
import type { TreeNode } from "./treeNode";
import type { CredentialSummary, VaultStatus } from "./vaultRecords";

/** The argument `opts` of `ssh_connect`; keys the back end does not read (`sourceNodeId`) are ignored. */
export interface ConnectOpts {
  host: string;
  port: number;
  username: string;
  password?: string | null;
  credentialId?: string | null;
  sourceNodeId?: string;
  acceptFingerprint?: string | null;
  log?: boolean;
  cols: number;
  rows: number;
}

/** The argument `opts` of `telnet_connect`. */
export interface TelnetConnectOpts {
  host: string;
  port: number;
  log?: boolean;
  cols: number;
  rows: number;
}

/** The argument `opts` of `local_connect`; no `shell` runs the default one. */
export interface LocalConnectOpts {
  log?: boolean;
  cols: number;
  rows: number;
  shell?: string | null;
}

/** The answer of `telnet_connect` and `local_connect`; `logFile` only when the session is logged. */
export interface SessionStarted {
  sessionId: string;
  logFile?: string;
}

export interface FileStat {
  mtimeMs: number;
  size: number;
}

/** What a folder copy does with files found at their target; a folder copy without it skips them. */
export type ExistingFiles = "overwrite" | "skip";

/** The arguments of `sftp_count_existing`: a direction and that direction's copy. */
export type CountExistingArgs =
  | { direction: "upload"; id: string; localPath: string; remoteDir: string }
  | { direction: "download"; id: string; remotePath: string; localDir: string };

/** The answer of `sftp_count_existing`: what a folder copy would meet. The texts are the first
 *  20 of their counts. */
export interface CopySurvey {
  /** Files whose target holds a file already. */
  existing: number;
  /** Entries the copy leaves out (name clashes, folders that may not be read), "{path}: {why}". */
  cannotCopy: number;
  cannotCopyTexts: string[];
  /** Receiving folders that may not be listed: their names were looked up one by one. */
  unlisted: number;
  unlistedPaths: string[];
  /** The copied folder's own target is no folder (a file, a link): the copy would end with this. */
  refused: string | null;
}

export interface CopyResult {
  name: string;
  bytes: number;
}

export interface DirCopyResult {
  name: string;
  files: number;
  bytes: number;
  skipped: string[];
}

type NoArgs = Record<never, never>;
type Command<Args, Answer> = { args: Args; answer: Answer };

/** The commands of one terminal-session protocol, named by its command prefix. */
type SessionCommands<P extends SessionProtocol> = {
  [N in `${P}_write`]: Command<{ id: string; dataB64: string }, null>;
} & {
  [N in `${P}_resize`]: Command<{ id: string; cols: number; rows: number }, null>;
} & {
  [N in `${P}_disconnect`]: Command<{ id: string }, null>;
};

/** The dispatcher's commands. */
interface BackEndCommands {
  connections_load: Command<NoArgs, TreeNode[]>;
  connections_upsert: Command<{ node: TreeNode }, null>;
  connections_remove: Command<{ id: string }, null>;
  hostkey_forget: Command<{ host: string; port: number }, null>;
  logs_dir: Command<NoArgs, string>;
  read_log: Command<{ path: string }, string>;
  ssh_connect: Command<{ opts: ConnectOpts }, ConnectReply>;
  ssh_broadcast: Command<{ dataB64: string }, null>;
  telnet_connect: Command<{ opts: TelnetConnectOpts }, SessionStarted>;
  local_connect: Command<{ opts: LocalConnectOpts }, SessionStarted>;
  vault_status: Command<NoArgs, VaultStatus>;
  vault_list: Command<NoArgs, CredentialSummary[]>;
  vault_lock: Command<NoArgs, null>;
  vault_reset: Command<NoArgs, null>;
  vault_create: Command<{ master: string }, null>;
  vault_unlock: Command<{ master: string }, CredentialSummary[]>;
  vault_change_master: Command<{ current: string; newMaster: string }, null>;
  vault_add: Command<{ name: string; username: string; secret: string }, CredentialSummary>;
  vault_update: Command<{ id: string; name: string; username: string; secret?: string | null }, CredentialSummary>;
  vault_remove: Command<{ id: string }, null>;
  local_home: Command<NoArgs, string>;
  local_temp_dir: Command<NoArgs, string>;
  /** The room left on the disk of the page's own storage. */
  page_storage_room: Command<NoArgs, { path: string; freeBytes: number }>;
  local_list: Command<{ path: string }, FileEntry[]>;
  local_is_dir: Command<{ path: string }, boolean>;
  local_stat: Command<{ path: string }, FileStat>;
  /** The hash of a file's contents, as hex. */
  local_file_hash: Command<{ path: string }, string>;
  local_mkdir: Command<{ path: string }, null>;
  local_mkdir_all: Command<{ path: string }, null>;
  local_rename: Command<{ oldPath: string; newPath: string; replace?: boolean }, null>;
  local_delete: Command<{ path: string; isDir: boolean }, null>;
  local_open_with: Command<{ path: string }, null>;
  sftp_home: Command<{ id: string }, string>;
  sftp_list: Command<{ id: string; path: string }, FileEntry[]>;
  sftp_upload: Command<{ id: string; localPath: string; remoteDir: string }, CopyResult>;
  sftp_download: Command<{ id: string; remotePath: string; localDir: string }, CopyResult>;
  sftp_upload_dir: Command<{ id: string; localPath: string; remoteDir: string; existing?: ExistingFiles }, DirCopyResult>;
  sftp_download_dir: Command<{ id: string; remotePath: string; localDir: string; existing?: ExistingFiles }, DirCopyResult>;
  sftp_stat: Command<{ id: string; path: string }, FileStat>;
  sftp_count_existing: Command<CountExistingArgs, CopySurvey>;
  sftp_exists: Command<{ id: string; path: string }, boolean>;
  /** The hash of a remote file's contents, as local_file_hash gives it; null when nothing is there. */
  sftp_file_hash: Command<{ id: string; path: string }, string | null>;
  sftp_mkdir: Command<{ id: string; path: string }, null>;
  sftp_rename: Command<{ id: string; oldPath: string; newPath: string }, null>;
  sftp_delete: Command<{ id: string; path: string; isDir: boolean }, null>;
  transfer_start_upload: Command<
    { id: string; localPath: string; remoteDir: string; isDir: boolean; existing?: ExistingFiles },
    string
  >;
  transfer_start_download: Command<
    { id: string; remotePath: string; localDir: string; isDir: boolean; existing?: ExistingFiles },
    string
  >;
  transfer_list: Command<NoArgs, TransferRecord[]>;
  transfer_cancel: Command<{ transferId: string }, null>;
  transfer_clear_finished: Command<NoArgs, null>;
}

/** The window layer's own commands (opening paths and the clipboard). */
export interface HostCommands {
  "opener:open_url": Command<{ url: string }, null>;
  "opener:open_path": Command<{ path: string; with?: string }, null>;
  "opener:reveal_items": Command<{ paths: string[] }, null>;
  "clipboard:read_text": Command<NoArgs, string>;
  "clipboard:read_primary": Command<NoArgs, string>;
  "clipboard:write_text": Command<{ text: string; label?: string }, null>;
}

export type Commands = BackEndCommands & SessionCommands<SessionProtocol> & HostCommands;
export type CommandName = keyof Commands;
export type ArgsOf<N extends CommandName> = Commands[N]["args"];
export type AnswerOf<N extends CommandName> = Commands[N]["answer"];

/** The arguments as a rest parameter: optional for a command that reads none. */
export type ArgsParam<N extends CommandName> = NoArgs extends ArgsOf<N> ? [args?: ArgsOf<N>] : [args: ArgsOf<N>];
