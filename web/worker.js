// The page's worker: the library's in-memory conversion,
// kestrove_convert_buffer, built by emscripten (the module's code comes
// just before this in the same script), run once for each file the page
// sends.  The module is compiled and started once, when the worker
// starts, and serves every file after that.
//
// One file at a time, in the module's memory: one copy of SOURCE in, the
// conversion into DEST beside it, one copy of DEST out as a Blob, which
// goes back to the page only when the conversion returns 0 (a failed
// one's partial DEST is dropped here).  The memory grows, once, to hold
// the largest file's two buffers, and then serves every file after it.
'use strict';

// The started module: compiled synchronously, it is ready before the page
// sends the first file, which it does once the worker says so.
let kestrove = null;

// Bytes of the module's memory (the wasm heap), which the page shows in a
// data attribute so that a test can watch it.
const module_memory = () => kestrove.HEAP8.buffer.byteLength;

// Converts source (the file's bytes, an ArrayBuffer).  Returns the
// conversion's code and error lines, DEST as a Blob when the code is 0,
// and how long the conversion and the making of the Blob took, in ms.
// One allocation holds DEST's size, SOURCE and DEST (never longer than
// SOURCE).
function convert(source)
{
    const size = source.byteLength;
    const area = kestrove._malloc(8 + 2 * size);
    if (!area)
        throw new Error('out of memory for a file of ' + size + ' bytes');
    try {
        const [dest_size, from, to] = [area, area + 8, area + 8 + size];
        kestrove.HEAPU8.set(new Uint8Array(source), from);
        kestrove.page_lines = [];
        const begin = performance.now();
        const code = kestrove._kestrove_page_convert(from, size, to, size, dest_size);
        const ran = performance.now();
        const result = code === 0
            ? new Blob([kestrove.HEAPU8.subarray(to, to + kestrove.HEAPU32[dest_size >> 2])], { type: 'audio/midi' })
            : null;
        const lines = kestrove.page_lines.map((line) => line.replace(/\n$/, ''));
        return { code, lines, result, timing: [0, ran - begin, performance.now() - ran] };
    } finally {
        kestrove._free(area);
    }
}

// For each name (of a file inside a folder), whether kestrove-folder would
// take it as a MIDI file: the module's own rule, asked of the module.
function midi_names(names)
{
    const utf8 = new TextEncoder();
    const longest = names.reduce((most, name) => Math.max(most, name.length), 0);
    // A UTF-16 code unit takes at most 3 bytes of UTF-8.
    const buffer = kestrove._malloc(3 * longest + 1);
    try {
        return names.map((name) => {
            const { written } = utf8.encodeInto(name, kestrove.HEAPU8.subarray(buffer, buffer + 3 * longest + 1));
            return kestrove._kestrove_midi_name(buffer, written) === 1;
        });
    } finally {
        kestrove._free(buffer);
    }
}

// The file's bytes, read here; null where this worker may not read it
// (Safari's engine, on a page opened from disk), or where the file was
// changed or removed since it was chosen: the page then reads it itself,
// and says which.
function read(file)
{
    try {
        return new FileReaderSync().readAsArrayBuffer(file);
    } catch (error) {
        return null;
    }
}

// The page sends each file, as a File to read here or as its bytes, which
// it read itself, in an ArrayBuffer that is now the worker's; or names to
// be judged.
onmessage = (event) => {
    if (!kestrove)
        return postMessage({ fault: 'the module did not start' });
    if (event.data.names)
        return postMessage({ midi: midi_names(event.data.names) });
    let reply;
    try {
        const begin = performance.now();
        const source = event.data.file ? read(event.data.file) : event.data.source;
        if (!source)
            return postMessage({ unread: true });
        const read_ms = performance.now() - begin;
        reply = { ...convert(source), memory: module_memory() };
        reply.timing[0] = read_ms;
    } catch (error) {
        // Out of memory, or the module stopped: the page starts a new worker.
        reply = { fault: String(error && error.message || error) };
    }
    postMessage(reply);
};

// The codes' meanings, from the tool's own list in the module: the page
// shows them, and words a failed file's code with them.  The tool's codes
// are 0 and the negative ones after it, without a gap; the library's own
// codes for a misuse of its calls, further down, never come from the
// worker's.
function meanings()
{
    const found = [];
    for (let code = 0, text; (text = kestrove._kestrove_result_meaning(code)); --code)
        found.push([code, kestrove.UTF8ToString(text)]);
    return found;
}

new Promise((resolve) => resolve(createKestrove().ready)).then((module) => {
    kestrove = module;
    postMessage({ ready: true, memory: module_memory(), meanings: meanings() });
}, (error) => postMessage({ fault: String(error && error.message || error) }));
