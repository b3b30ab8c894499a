// Files read as text by the test runner's "?raw" imports.
declare module '*?raw' {
  const text: string;
  export default text;
}
