// The machines on which git was found missing; automatic refreshes skip them until reset.
export class GitAvailability {
  private readonly missing = new Set<string>();

  isMissing(machine: string): boolean {
    return this.missing.has(machine);
  }

  markMissing(machine: string): void {
    this.missing.add(machine);
  }

  reset(): void {
    this.missing.clear();
  }
}
