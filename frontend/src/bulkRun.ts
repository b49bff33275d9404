// Runs one call per avatar, a few at a time, past failures; the failures come back with reasons.
import { errorText } from "./bridge";

export interface Failure {
  id: string;
  reason: string;
}

export async function runLimited(
  ids: readonly string[],
  limit: number,
  task: (id: string) => Promise<unknown>,
  onSettled: (done: number) => void = () => {},
): Promise<Failure[]> {
  const failures: Failure[] = [];
  let next = 0;
  let done = 0;
  const worker = async () => {
    while (next < ids.length) {
      const id = ids[next++];
      try {
        await task(id);
      } catch (e) {
        failures.push({ id, reason: errorText(e) });
      }
      onSettled(++done);
    }
  };
  const width = Math.max(1, Math.min(Math.floor(limit) || 1, ids.length));
  await Promise.all(Array.from({ length: width }, worker));
  // In the order the user saw them, not the order they failed in.
  const order = new Map(ids.map((id, i) => [id, i]));
  return failures.sort((a, b) => (order.get(a.id) ?? 0) - (order.get(b.id) ?? 0));
}
