// A dialog's error line; nothing at all while there is no error.
export function ErrorBox({ text }: { text: string }) {
  return text ? <div className="modal-error mono">{text}</div> : null;
}
