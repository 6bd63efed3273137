// The npm package against the native kestrove, as a user installs it: run
// by `node --test` in a folder where `npm install kestrove-VERSION.tgz` put
// the package (.ci/npm.sh copies this file there).  Every file of the
// folders in KESTROVE_CORPUS (separated as PATH is) goes through both
// `KESTROVE_NATIVE SOURCE DEST` and the package's convert(): DEST's bytes,
// the lines on standard output and the exit status must be the same.
// KESTROVE_README is the project's README, whose table of exit codes the
// package's meanings must give.
import { convert, meaning, version } from 'kestrove';

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { after, test } from 'node:test';

const native = process.env.KESTROVE_NATIVE;
const folders = (process.env.KESTROVE_CORPUS || '').split(delimiter).filter(Boolean);
const readme = process.env.KESTROVE_README;
assert.ok(native && folders.length && readme,
          'set KESTROVE_NATIVE, KESTROVE_CORPUS and KESTROVE_README');

const scratch = mkdtempSync(join(tmpdir(), 'kestrove-npm-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// What the native tool gives for SOURCE: its exit status, its lines, DEST.
function run_native(source)
{
    const dest = join(scratch, 'DEST.mid');
    rmSync(dest, { force: true });
    const run = spawnSync(native, [source, dest], { encoding: 'latin1' });
    assert.equal(run.error, undefined, `${native} did not run`);
    assert.equal(run.stderr, '', `${native} wrote to standard error`);
    return { status: run.status, lines: run.stdout.split('\n').slice(0, -1), bytes: readFileSync(dest) };
}

// The package's result, as the tool would show it: the exit status a POSIX
// shell sees (code & 255) and the lines as printed.
function as_run(result)
{
    return { status: result.code & 255, lines: result.lines, bytes: Buffer.from(result.bytes) };
}

const corpus = folders.flatMap((folder) =>
    readdirSync(folder).filter((name) => name.endsWith('.mid')).sort().map((name) => join(folder, name)));

test('every file converts as the native tool converts it', () => {
    assert.ok(corpus.length > 0, 'no .mid file in KESTROVE_CORPUS');
    const codes = new Set();
    for (const source of corpus) {
        const bytes = readFileSync(source);
        const copy = Buffer.from(bytes);
        const result = convert(bytes);
        assert.ok(result.bytes instanceof Uint8Array, source);
        assert.ok(Number.isInteger(result.code) && result.code <= 0, `${source}: code ${result.code}`);
        assert.deepEqual(as_run(result), run_native(source), source);
        assert.deepEqual(bytes, copy, `${source}: convert changed its input`);
        codes.add(result.code);
    }
    // The corpus reaches success and every failure a file can cause.
    for (const code of [0, -5, -6, -7, -8, -10, -12, -17, -19, -20])
        assert.ok(codes.has(code), `no file of the corpus gives ${code}`);
});

test('an ArrayBuffer, a view into a larger buffer and a Buffer give the same result', () => {
    const source = corpus.find((file) => file.endsWith('case-worked_example_drops_one_status.mid'));
    assert.ok(source, 'the worked example is not in the corpus');
    const bytes = new Uint8Array(readFileSync(source));
    const expected = run_native(source);
    const larger = new Uint8Array(bytes.length + 7);
    larger.set(bytes, 3);
    for (const input of [bytes.buffer.slice(0), larger.subarray(3, 3 + bytes.length), Buffer.from(bytes)])
        assert.deepEqual(as_run(convert(input)), expected, input.constructor.name);
});

test('a result stays as it was when more files are converted', () => {
    const first = convert(readFileSync(corpus[0]));
    const kept = Buffer.from(first.bytes);
    for (const source of corpus.slice(1, 40))
        convert(readFileSync(source));
    assert.deepEqual(Buffer.from(first.bytes), kept);
});

test('anything but bytes is refused with a TypeError, and the next file converts', () => {
    for (const wrong of [undefined, null, 'MThd', 42, [0x4d, 0x54], new Uint16Array(4), new DataView(new ArrayBuffer(4))])
        assert.throws(() => convert(wrong), TypeError, String(wrong));
    assert.deepEqual(as_run(convert(readFileSync(corpus[0]))), run_native(corpus[0]));
});

test('a file that the module\'s memory cannot hold twice is refused with a RangeError, and the next converts', () => {
    // 2.2 GB of zeros, never touched: SOURCE fits in the module's 4 GiB,
    // SOURCE and DEST do not.
    assert.throws(() => convert(new Uint8Array(2200 * 1024 * 1024)), RangeError);
    assert.deepEqual(as_run(convert(readFileSync(corpus[0]))), run_native(corpus[0]));
});

test('the meanings are those of the README table', () => {
    // Rows "| −8 | 248 | meaning |", with U+2212 for the minus sign.
    const rows = readFileSync(readme, 'utf8').split('\n')
        .map((line) => /^\| (0|−\d+) \| \d+ \| (.*) \|$/.exec(line)).filter(Boolean);
    assert.equal(rows.length, 23, 'the README table of exit codes');
    for (const [, code, text] of rows)
        assert.equal(meaning(Number(code.replace('−', '-'))), text.replace(/`/g, ''), code);
    for (const none of [1, 255, 0.5, NaN, 2 ** 40, '-8'])
        assert.equal(meaning(none), null, String(none));
});

test('the version is the tool\'s and the package\'s', () => {
    const usage = spawnSync(native, [], { encoding: 'latin1' });
    assert.equal(usage.stdout.split('\n')[0], `kestrove version ${version}`);
    const manifest = JSON.parse(readFileSync(new URL('./node_modules/kestrove/package.json', import.meta.url)));
    assert.equal(manifest.version, version);
});
