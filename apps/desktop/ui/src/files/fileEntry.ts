// One entry of a folder listing, as both listing commands answer it (folders first, then names).
export interface FileEntry {
  name: string;
  isDir: boolean;
  size: number;
}

export type Side = "local" | "remote";
