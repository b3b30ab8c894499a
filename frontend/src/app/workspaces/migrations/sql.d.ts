// Migration texts, bundled as text (the build's loader and the test runner's plugin).
declare module '*.sql' {
  const text: string;
  export default text;
}
