// The top bar's notice (5 s) and error chips.
import { createStore, useStore } from "../lib/store";

export const NOTICE_MS = 5000;

const store = createStore<{ notice: string | null; error: string | null }>({ notice: null, error: null });
let noticeTimer: ReturnType<typeof setTimeout> | undefined;

export const noticeStore = {
  get: store.get,
  subscribe: store.subscribe,
};

export function showNotice(text: string): void {
  clearTimeout(noticeTimer);
  store.set({ ...store.get(), notice: text });
  noticeTimer = setTimeout(hideNotice, NOTICE_MS);
}

export function hideNotice(): void {
  clearTimeout(noticeTimer);
  if (store.get().notice !== null) store.set({ ...store.get(), notice: null });
}

export function showError(text: string): void {
  store.set({ ...store.get(), error: text });
}

export function clearError(): void {
  if (store.get().error !== null) store.set({ ...store.get(), error: null });
}

export const useNotices = () => useStore(noticeStore);
