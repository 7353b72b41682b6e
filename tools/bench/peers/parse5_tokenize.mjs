// Times parse5's tokenizer over every file of each corpus directory, the
// text read into memory first. Usage: node parse5_tokenize.mjs NAME DIR [NAME DIR ...]
// Prints one line per corpus: "parse5 NAME BYTES SECONDS".
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Tokenizer } from 'parse5';

// Every token callback is a no-op: only tokenizing is timed.
const handler = new Proxy({}, { get: () => () => {} });

for (let i = 2; i + 1 < process.argv.length; i += 2) {
  const name = process.argv[i], dir = process.argv[i + 1];
  const texts = readdirSync(dir)
    .map((f) => join(dir, f))
    .filter((p) => statSync(p).isFile())
    .map((p) => readFileSync(p, 'latin1'));
  const bytes = texts.reduce((n, t) => n + t.length, 0);
  const start = process.hrtime.bigint();
  for (const text of texts) {
    const tokenizer = new Tokenizer({ sourceCodeLocationInfo: false }, handler);
    tokenizer.write(text, true);
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`parse5 ${name} ${bytes} ${seconds}`);
}
