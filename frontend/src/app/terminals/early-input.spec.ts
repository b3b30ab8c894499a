import { describe, expect, it } from 'vitest';
import { EarlyInput } from './early-input';

function fixture(limit = 8) {
  const sent: string[] = [];
  const refused: number[] = [];
  const input = new EarlyInput(
    (d) => sent.push(d),
    (kept) => refused.push(kept),
    limit,
  );
  return { input, sent, refused };
}

describe('input typed before the shell takes it', () => {
  it('is held in order and sent at once when the shell answers; later input goes straight on', () => {
    const f = fixture();
    f.input.push('ec');
    f.input.push('ho\r');
    expect(f.sent).toEqual([]);
    f.input.open();
    f.input.push('x');
    expect(f.sent).toEqual(['echo\r', 'x']);
  });

  it('keeps the earliest input up to the limit in UTF-8 bytes, refuses all after it and tells it once per wait', () => {
    const f = fixture();
    f.input.push('abcdé'); // 6 bytes
    f.input.push('fgh'); // would be 9
    f.input.push('i'); // would fit, but came after a refused key
    f.input.open();
    expect(f.sent).toEqual(['abcdé']);
    expect(f.refused).toEqual([6]);
    f.input.hold();
    f.input.push('123456789');
    expect(f.refused).toEqual([6, 0]);
  });

  it('a restart holds input again until the shell answers', () => {
    const f = fixture();
    f.input.open();
    f.input.hold();
    f.input.push('ls\r');
    expect(f.sent).toEqual([]);
    f.input.open();
    expect(f.sent).toEqual(['ls\r']);
  });
});
