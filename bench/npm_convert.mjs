// node npm_convert.mjs SOURCE: the time of the npm package's convert() on
// SOURCE within one process, where the package is installed (bench/npm.py
// copies this file there): the first call, which also grows the module's
// memory and runs while the engine still optimises the module, and the
// median of the five calls after it.  Prints {"first": s, "later": s}.
import { convert } from 'kestrove';

import { readFileSync } from 'node:fs';

const source = readFileSync(process.argv[2]);
function timed()
{
    const begin = performance.now();
    const result = convert(source);
    const seconds = (performance.now() - begin) / 1000;
    if (result.code !== 0)
        throw new Error(`convert() gave ${result.code}: ${result.lines.join(' ')}`);
    return seconds;
}
const first = timed();
const later = Array.from({ length: 5 }, timed).sort((a, b) => a - b)[2];
console.log(JSON.stringify({ first, later }));
