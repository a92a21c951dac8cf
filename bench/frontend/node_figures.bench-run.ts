// Prints Node's figures; asserts nothing (see vitest.config.mjs).
import { runBench } from "./prepare_rows";

declare const it: (name: string, run: () => void) => void;

it("prepares and searches 100, 1,000 and 10,000 rows", () => {
  console.log(`ZF_BENCH ${JSON.stringify(runBench())}`);
});
