// Writes each input of the differential data file as one file of a libFuzzer seed corpus.
// Usage: node seed_corpus.mjs <differential_inputs.txt> <corpus folder>
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [dataFile, corpus] = process.argv.slice(2);
let count = 0;
for (const line of readFileSync(dataFile, 'utf8').split('\n')) {
  const text = line.trim();
  if (text === '' || text.startsWith('#')) continue;
  const value = JSON.parse(text);
  writeFileSync(join(corpus, `seed-${String(count++).padStart(4, '0')}`),
    typeof value === 'string' ? value : value.input);
}
console.log(`${count} seeds written to ${corpus}`);
