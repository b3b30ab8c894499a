// The token a window gives each shell it starts; the integration copies it into every message, so
// that output pretending to be the integration can be told apart.
export function newSessionToken(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
