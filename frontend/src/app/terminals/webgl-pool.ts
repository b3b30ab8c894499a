// The window's budget of WebGL contexts: renderers in least-recently-used order; when more than
// the budget hold one, the least recent other one gives its context up (a hidden one first) and
// draws with the DOM renderer until it is shown again.
export const WEBGL_CONTEXT_BUDGET = 6;

export interface WebglPoolMember {
  readonly isVisible: boolean;
  /** Gives the WebGL context up; the member draws with the DOM renderer from now on. */
  dropWebglContext(): void;
}

export class WebglPool {
  private readonly order: WebglPoolMember[] = [];

  constructor(private readonly budget = WEBGL_CONTEXT_BUDGET) {}

  /** A member that now holds a context: most recent; over budget another one gives its context up. */
  register(member: WebglPoolMember): void {
    this.remove(member);
    this.order.push(member);
    while (this.order.length > this.budget) {
      const victim = this.order.find((m) => m !== member && !m.isVisible) ?? this.order.find((m) => m !== member);
      if (!victim) break;
      this.remove(victim);
      victim.dropWebglContext();
    }
  }

  /** Marks a registered member as the most recently used. */
  touch(member: WebglPoolMember): void {
    if (this.remove(member)) this.order.push(member);
  }

  unregister(member: WebglPoolMember): void {
    this.remove(member);
  }

  get size(): number {
    return this.order.length;
  }

  private remove(member: WebglPoolMember): boolean {
    const i = this.order.indexOf(member);
    if (i < 0) return false;
    this.order.splice(i, 1);
    return true;
  }
}

/** The one pool of the window's page. */
export const windowWebglPool = new WebglPool();
