// kestrove for JavaScript: the library's conversion, built by emscripten
// into module.js, its WebAssembly inlined in wasm.js, behind three names.
// Every rule of the conversion is the library's; this file moves bytes in
// and out of the module's memory and hands back what the library gave.
import createKestrove from './module.js';
import wasm from './wasm.js';

// Compiled and started once, when the package is first imported, from the
// bytes handed to it: Node's Buffer decodes base64 natively, a browser
// through atob.
const wasmBinary = typeof Buffer === 'function' ? Buffer.from(wasm, 'base64')
                                                : Uint8Array.from(atob(wasm), (c) => c.charCodeAt(0));
const kestrove = await createKestrove({ wasmBinary });

// What the module's memory holds at an address (unsigned, as memory may
// pass 2 GiB).
const bytes_at = (address, size) => kestrove.HEAPU8.subarray(address, address + size);

// Reserves size bytes of the module's memory (at least one, so that an
// empty file has an address too).  Throws a RangeError when the memory
// cannot grow that far.
function reserve(size)
{
    const address = kestrove._malloc(Math.max(size, 1)) >>> 0;
    if (address === 0)
        throw new RangeError(`kestrove: no memory for ${size} bytes`);
    return address;
}

// Converts the bytes of source, a Uint8Array, as kestrove_convert_buffer
// does, in the module's memory; returns what it gave, DEST copied out.
function run(source)
{
    const size = source.length;
    const addresses = [];
    const lines = [];
    try {
        const from = reserve(size);
        addresses.push(from);
        const to = reserve(size);
        addresses.push(to);
        const written = reserve(4);
        addresses.push(written);
        bytes_at(from, size).set(source);
        kestrove.kestroveLines = lines;
        const code = kestrove._kestrove_npm_convert(from, size, to, written);
        const dest_size = new DataView(kestrove.HEAPU8.buffer).getUint32(written, true);
        return { code, bytes: bytes_at(to, dest_size).slice(), lines };
    } finally {
        kestrove.kestroveLines = null;
        for (const address of addresses)
            kestrove._free(address);
    }
}

// V8 (Node's engine, and Chromium's) first runs the module as its baseline
// compiler compiled it, and optimises a function once it has run for a
// while; a call already running keeps the code it began in.  So the first large file would run its whole loop in
// the slower code: before it, the first warm_up bytes of it alone are
// converted, and that result dropped, which has the loop optimised for the
// call that counts (bench/README.md has the first call beside later ones).
const warm_up = 256 * 1024;
let warm = false;

export function convert(source)
{
    if (source instanceof ArrayBuffer)
        source = new Uint8Array(source);
    if (!(source instanceof Uint8Array))
        throw new TypeError('kestrove: convert() takes a Uint8Array or an ArrayBuffer');
    if (!warm && source.length > 4 * warm_up) {
        warm = true;
        run(source.subarray(0, warm_up));
    }
    return run(source);
}

export function meaning(code)
{
    if (!Number.isInteger(code) || code < -2147483648 || code > 2147483647)
        return null;
    const text = kestrove._kestrove_result_meaning(code);
    return text === 0 ? null : kestrove.UTF8ToString(text);
}

export const version = kestrove.UTF8ToString(kestrove._kestrove_version());
