// The integration scripts, bundled as text (the build's loader and the test runner's plugin).
declare module '*.bash' {
  const text: string;
  export default text;
}
declare module '*.zsh' {
  const text: string;
  export default text;
}
declare module '*/.zshenv' {
  const text: string;
  export default text;
}
declare module '*/.zprofile' {
  const text: string;
  export default text;
}
declare module '*.ps1' {
  const text: string;
  export default text;
}
