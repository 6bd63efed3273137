// The page's worker: kestrove's own main, built by emscripten (the module's
// code comes just before this in the same script), run once for each file
// the page sends.  The module is compiled and started once, when the worker
// starts, and serves every file after that.
//
// One file at a time, on the module's in-memory file system: SOURCE is the
// file's bytes, DEST is written beside it.  After the run both are removed,
// so that nothing is left behind to grow with the number of files.  DEST
// goes back to the page, as a Blob, only when the tool exits with 0: a
// failed run's partial DEST is dropped here.
'use strict';

const source_path = '/SOURCE.mid';
const dest_path = '/DEST.mid';

// Bytes of storage for DEST from its second write on: SOURCE's size during
// a run.  DEST is never longer than SOURCE, and the in-memory file system
// would otherwise grow it by an eighth at a time, copying all of it each
// time (some 30 copies for a 64 MiB file).
let reserve = 0;

// The tool's standard output of the current run, one entry per line.
let lines = [];

// The started module: compiled synchronously, it is ready before the page
// sends the first file, which it does once the worker says so.
let kestrove = null;

// Bytes of the module's memory (the wasm heap), which the page shows in a
// data attribute so that a test can watch it.
const module_memory = () => kestrove.HEAP8.buffer.byteLength;

// Runs kestrove SOURCE DEST on source (the file's bytes, which the file
// system takes over).  Returns its exit status and lines, DEST as a Blob
// when the status is 0, and how long the run and the making of the Blob
// took, in ms.
function convert(source)
{
    const FS = kestrove.FS;
    lines = [];
    FS.writeFile(source_path, source, { canOwn: true });
    reserve = source.byteLength;
    try {
        const begin = performance.now();
        const code = kestrove.callMain([source_path, dest_path]);
        const ran = performance.now();
        let result = null;
        if (code === 0) {
            const dest = FS.lookupPath(dest_path).node;
            result = new Blob([dest.contents ? dest.contents.subarray(0, dest.usedBytes) : []],
                              { type: 'audio/midi' });
        }
        return { code, lines, result, timing: [ran - begin, performance.now() - ran] };
    } finally {
        reserve = 0;
        for (const path of [source_path, dest_path])
            if (FS.analyzePath(path).exists)
                FS.unlink(path);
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

// The page sends each file's bytes, which it read itself (a worker made
// from a blob: URL may not read the page's files in every engine), as an
// ArrayBuffer that is now the worker's; or names to be judged.
onmessage = (event) => {
    if (!kestrove)
        return postMessage({ fault: 'the module did not start' });
    if (event.data.names)
        return postMessage({ midi: midi_names(event.data.names) });
    let reply;
    try {
        reply = { ...convert(new Uint8Array(event.data.source)), memory: module_memory() };
    } catch (error) {
        // Out of memory, or the module stopped: the page starts a new worker.
        reply = { fault: String(error && error.message || error) };
    }
    postMessage(reply);
};

// The codes' meanings, from the tool's own list in the module: the page
// shows them, and words a failed file's code with them.  Exit statuses
// are a byte, so the codes lie between -255 and 0.
function meanings()
{
    const found = [];
    for (let code = 0; code >= -255; --code) {
        const text = kestrove._kestrove_result_meaning(code);
        if (text)
            found.push([code, kestrove.UTF8ToString(text)]);
    }
    return found;
}

new Promise((resolve) => resolve(createKestrove({
    print: (line) => lines.push(line),
    printErr: (line) => lines.push(line),
}).ready)).then((module) => {
    kestrove = module;
    const MEMFS = kestrove.FS.lookupPath('/').node.mount.type;
    const expand = MEMFS.expandFileStorage;
    MEMFS.expandFileStorage = (node, capacity) => expand(node, Math.max(capacity, reserve));
    postMessage({ ready: true, memory: module_memory(), meanings: meanings() });
}, (error) => postMessage({ fault: String(error && error.message || error) }));
