// Differential test: every input of the data file goes through url-probe and through Node's
// URL class; the getters must agree field by field.
// Usage: node differential_node.mjs <url-probe> <inputs file>
// Inputs file: one JSON value per line; blank lines and lines starting with '#' are skipped.
// A string is an input on which both must agree. An object {"input", "href", "why"} marks an
// input on which this Node is known to stray from the Standard: url-probe must give `href`
// ("failure" for a failure) and Node's result is only reported.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const [probe, dataFile] = process.argv.slice(2);
if (!probe || !dataFile) {
  console.error('usage: differential_node.mjs <url-probe> <inputs file>');
  process.exit(2);
}

const inputs = [];
const deviations = new Map();  // index into inputs -> {href, why}
readFileSync(dataFile, 'utf8').split('\n').forEach((line, index) => {
  const text = line.trim();
  if (text === '' || text.startsWith('#')) return;
  const value = JSON.parse(text);
  const input = typeof value === 'string' ? value : value.input;
  if (typeof input !== 'string' || input.includes('\n') ||
      (typeof value !== 'string' && (typeof value.href !== 'string' || !value.why))) {
    throw new Error(`${dataFile}:${index + 1}: want a string without a line feed, ` +
      'or {"input", "href", "why"}');
  }
  if (typeof value !== 'string') deviations.set(inputs.length, value);
  inputs.push(input);
});

const run = spawnSync(probe, { input: inputs.map((s) => s + '\n').join(''), maxBuffer: 1 << 26 });
if (run.status !== 0) {
  console.error(`url-probe failed (status ${run.status}, signal ${run.signal})`);
  console.error(run.stderr.toString());
  process.exit(1);
}
const lines = run.stdout.toString('utf8').split('\n').filter((l) => l !== '');
if (lines.length !== inputs.length) {
  console.error(`url-probe wrote ${lines.length} lines for ${inputs.length} inputs`);
  process.exit(1);
}

const fields = ['href', 'protocol', 'username', 'password', 'hostname', 'host', 'port',
  'pathname', 'search', 'hash', 'has_query', 'has_fragment'];

function viaNode(input) {
  let url;
  try {
    url = new URL(input);
  } catch {
    return { failure: true };
  }
  const out = {};
  for (const f of fields.slice(0, 10)) out[f] = url[f];
  // Raw '#' and '?' appear only as delimiters in a serialisation: both are encoded elsewhere.
  const hashAt = url.href.indexOf('#');
  out.has_fragment = hashAt >= 0;
  out.has_query = (hashAt >= 0 ? url.href.slice(0, hashAt) : url.href).includes('?');
  return out;
}

let mismatches = 0;
let parsed = 0;
inputs.forEach((input, i) => {
  const mine = JSON.parse(lines[i]);
  const node = viaNode(input);
  if (!node.failure) ++parsed;
  const deviation = deviations.get(i);
  if (deviation) {
    const got = mine.failure ? 'failure' : mine.href;
    const nodeGot = node.failure ? 'failure' : node.href;
    if (got !== deviation.href) {
      ++mismatches;
      console.log(`MISMATCH ${JSON.stringify(input)} (known Node deviation)`);
      console.log(`  href: url-probe=${JSON.stringify(got)} expected=${JSON.stringify(deviation.href)}`);
    } else {
      console.log(`known deviation ${JSON.stringify(input)}: Node gives ${JSON.stringify(nodeGot)}` +
        `, url-probe ${JSON.stringify(got)} (${deviation.why})`);
    }
    return;
  }
  const diffs = [];
  if (Boolean(mine.failure) !== Boolean(node.failure)) {
    diffs.push(`  failure: url-probe=${Boolean(mine.failure)} node=${Boolean(node.failure)}` +
      (node.failure ? '' : ` (node href ${JSON.stringify(node.href)})`) +
      (mine.failure ? '' : ` (url-probe href ${JSON.stringify(mine.href)})`));
  } else if (!node.failure) {
    for (const f of fields) {
      if (mine[f] !== node[f]) {
        diffs.push(`  ${f}: url-probe=${JSON.stringify(mine[f])} node=${JSON.stringify(node[f])}`);
      }
    }
  }
  if (diffs.length > 0) {
    ++mismatches;
    console.log(`MISMATCH ${JSON.stringify(input)}`);
    for (const d of diffs) console.log(d);
  }
});

console.log(`${inputs.length} inputs (${parsed} parse, ${inputs.length - parsed} fail in Node; ` +
  `${deviations.size} known Node deviations), ${mismatches} mismatches`);
process.exit(mismatches === 0 ? 0 : 1);
