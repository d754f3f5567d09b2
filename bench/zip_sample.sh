#!/bin/sh
# Writes the benchmarks' real ZIP codes into WORK:
#   zip_states.csv  each of the 42,555 five-digit ZIPs of the npm package
#                   zipcodes 8.0.0 with the package's state ("ZIP,STATE")
#   zips.csv        ROWS of those ZIPs drawn at random with a fixed seed, one a
#                   line, so every run and every benchmark gets the same rows
#
#   bench/zip_sample.sh WORK ROWS
#
# The package (the one tools/zipmil/make-zipmil takes the military ZIP data
# set from) is fetched with `npm pack` into WORK; node writes the files.
set -eu
work=$1
rows=$2
version=8.0.0
(cd "$work" && npm pack "zipcodes@$version" --silent >/dev/null && tar -xzf "zipcodes-$version.tgz")
node - "$work" "$rows" <<'EOF'
'use strict';
const fs = require('fs');
const path = require('path');
const [work, rows] = [process.argv[2], Number(process.argv[3])];
const { codes } = require(path.join(work, 'package', 'lib', 'codes.js'));
const entries = Object.values(codes).filter((e) => /^[0-9]{5}$/.test(e.zip));
fs.writeFileSync(path.join(work, 'zip_states.csv'), entries.map((e) => `${e.zip},${e.state}\n`).join(''));
let seed = 20261212;  // mulberry32: the same rows on every run
const random = () => {
  seed = (seed + 0x6D2B79F5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const out = fs.openSync(path.join(work, 'zips.csv'), 'w');
for (let done = 0; done < rows; done += 100000) {
  const chunk = [];
  for (let i = done; i < Math.min(rows, done + 100000); ++i) chunk.push(entries[Math.floor(random() * entries.length)].zip);
  fs.writeSync(out, chunk.join('\n') + '\n');
}
fs.closeSync(out);
EOF
