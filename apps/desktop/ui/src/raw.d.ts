// Files imported as text (the bundler's `?raw` suffix), used by tests.
declare module "*?raw" {
  const text: string;
  export default text;
}
