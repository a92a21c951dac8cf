// Row preparation (addSortKeys) and the search's matching over n synthetic
// devices, beside a reference: one collator sort of the n names, which any
// preparation by name must pay at least. Medians of several runs, in ms.
import {
  addSortKeys,
  nameCollator,
} from "../../src-frontend/packages/zelto-finder/src/devices/sortKeys";
import type { DeviceRow } from "../../src-frontend/packages/zelto-finder/src/devices/deviceRow";
import { matchRows } from "../../src-frontend/packages/zelto-finder/src/composables/useDeviceSearch";

export interface Figures {
  rows: number;
  addSortKeysMs: number;
  matchRowsMs: number;
  referenceSortMs: number;
}

function makeRows(n: number): DeviceRow[] {
  const rows: DeviceRow[] = [];
  for (let i = 0; i < n; i += 1) {
    // Names and models repeat in part, as a fleet's do; versions are few.
    const hex = (v: number) => v.toString(16).padStart(2, "0");
    rows.push({
      id: `Device ${i}._vyr._tcp.local.`,
      deviceId: `id-${i}`,
      serverName: `Device ${(i * 7919) % n}`,
      status: "good",
      addresses: [
        {
          ipV4: `10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255}`,
          mac: `02:00:00:${hex((i >> 16) & 255)}:${hex((i >> 8) & 255)}:${hex(i & 255)}`,
        },
      ],
      version: `1.${i % 7}.${i % 13}${i % 5 === 0 ? "-rc.1" : ""}`,
      channel: ["stable", "testing", "unstable"][i % 3]!,
      modelName: `X${i % 40}`,
      platform: "p1",
      port: 8080,
    });
  }
  return rows;
}

// The web view's clock ticks in whole milliseconds: small sizes are timed
// over a batch of calls.
function median(run: () => unknown, times: number, batch: number): number {
  const samples: number[] = [];
  for (let i = 0; i < times; i += 1) {
    const start = performance.now();
    for (let j = 0; j < batch; j += 1) run();
    samples.push((performance.now() - start) / batch);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

export function runBench(
  sizes: readonly number[] = [100, 1_000, 10_000],
  times = 15,
): Figures[] {
  return sizes.map((n) => {
    const rows = makeRows(n);
    const choices = new Map(
      rows.filter((_, i) => i % 10 === 0).map((r) => [r.id, 0]),
    );
    // Warm-up: the first calls compile the code paths.
    for (let i = 0; i < 3; i += 1) addSortKeys(rows, choices);
    const prepared = addSortKeys(rows, choices);
    const batch = Math.max(1, Math.round(10_000 / n));
    const round = (ms: number) => Math.round(ms * 1000) / 1000;
    return {
      rows: n,
      addSortKeysMs: round(
        median(() => addSortKeys(rows, choices), times, batch),
      ),
      matchRowsMs: round(
        median(() => matchRows(prepared, "device 1"), times, batch),
      ),
      referenceSortMs: round(
        median(
          () => rows.map((r) => r.serverName).sort(nameCollator.compare),
          times,
          batch,
        ),
      ),
    };
  });
}
