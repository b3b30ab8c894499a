// The front end's one duration text: hours "h", minutes "m", seconds "s" and milliseconds "ms"
// parts without the zero ones; with more than two parts the first two stand behind "~ ".
export function formatDuration(ms: number): string {
  const total = Math.max(0, Math.round(ms));
  const parts: string[] = [];
  const h = Math.floor(total / 3_600_000);
  const m = Math.floor((total % 3_600_000) / 60_000);
  const s = Math.floor((total % 60_000) / 1000);
  const rest = total % 1000;
  if (h) parts.push(`${h}h`);
  if (m) parts.push(`${m}m`);
  if (s) parts.push(`${s}s`);
  if (rest) parts.push(`${rest}ms`);
  if (parts.length > 2) return `~ ${parts.slice(0, 2).join(' ')}`;
  return parts.join(' ');
}
