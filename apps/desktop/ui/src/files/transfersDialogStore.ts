// Whether the Transfers dialog is open (the top bar opens it, `App` shows it).
import { createStore, useStore } from "../lib/store";

const open = createStore(false);

export const openTransfersDialog = () => open.set(true);
export const closeTransfersDialog = () => open.set(false);
export const useTransfersDialogOpen = () => useStore(open);
