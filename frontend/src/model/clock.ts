// Version times. The server keeps the version with the highest create_at, and equal
// times are skipped, so every version this client makes is strictly above the last one
// it made, even within one millisecond or when the wall clock steps back.
export class VersionClock {
  private last = 0;
  constructor(private readonly now: () => number = Date.now) {}

  next(): number {
    this.last = Math.max(this.now(), this.last + 1);
    return this.last;
  }

  /** A time strictly above `floor` (the note's last stored version) and above the last one. */
  above(floor: number): number {
    this.last = Math.max(this.next(), floor + 1);
    return this.last;
  }
}
