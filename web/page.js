// The page: takes files from the pickers or a drop, sends them one after
// another to the worker that runs kestrove, and shows one row per file with
// its download, or the tool's own error lines and code.  Every rule of the
// file format is the tool's; nothing here looks inside a file.
'use strict';

// The largest file the page takes.  At the end of a run the worker holds
// SOURCE, DEST's storage (reserved at SOURCE's size) and DEST as a Blob,
// and the page keeps every result until the list is cleared; bench/run.sh
// measures the browser's memory on a file just under this size.
const size_limit = 512 * 1024 * 1024;

// What a folder's files must be called to be converted; others are listed
// as skipped.  Files chosen or dropped one by one are all converted.
const midi_name = /\.(mid|midi|smf|kar)$/i;

// The tool's exit statuses, as the README's table gives them.
const meanings = new Map([
    [0, 'success'],
    [-1, 'not exactly two arguments (version and usage printed)'],
    [-2, 'SOURCE and DEST name the same file'],
    [-3, 'SOURCE cannot be opened (missing, unreadable, a directory)'],
    [-4, 'DEST cannot be opened'],
    [-5, 'the file does not start with an MThd chunk'],
    [-6, 'the header chunk\'s length is not 6'],
    [-7, 'the format is neither 0 nor 1'],
    [-8, 'a byte cannot be read (the file ends early, or a read error)'],
    [-9, 'a byte cannot be written'],
    [-10, 'a chunk where a track is expected is not MTrk'],
    [-11, 'the output position of a track\'s length field cannot be taken (DEST is a pipe, say)'],
    [-12, 'a track\'s events end beyond its declared length'],
    [-13, 'a track\'s output would be longer than its input (never, by construction)'],
    [-14, 'the output position after a track cannot be taken'],
    [-15, 'the output cannot be moved back to a track\'s length field'],
    [-16, 'the output cannot be moved forward to the end of a track'],
    [-17, 'a variable-length quantity is longer than four bytes'],
    [-18, 'a byte cannot be pushed back onto the input'],
    [-19, 'a data byte where no channel running status is in force'],
    [-20, 'a system status byte other than F0, F7 and FF (F1–F6, F8–FE)'],
    [-21, 'closing SOURCE failed'],
    [-22, 'closing DEST failed (late write errors surface here)'],
]);

const $ = (id) => document.getElementById(id);
const results = $('results').tBodies[0];

// Every file given since the list was last cleared, in order, and the ones
// still to convert.
let entries = [];
let queue = [];
let converting = null;   // the entry in the worker, if any
let batch = { files: 0, bytes: 0, files_done: 0, bytes_done: 0 };
let worker = null;
let worker_ready = false;
let zip_url = null;

const worker_url = URL.createObjectURL(
    new Blob([$('worker-source').textContent], { type: 'text/javascript' }));

// Numbers as text, the same in every locale.
const count = (n) => n.toLocaleString('en-US');
function size_text(bytes)
{
    if (bytes < 1024 * 1024)
        return count(bytes) + ' B';
    return (bytes / (1024 * 1024)).toFixed(1) + ' MiB';
}
// A code as the tool returns it, with a true minus sign.
const code_text = (code) => String(code).replace('-', '\u2212');

function element(tag, attributes, ...children)
{
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {}))
        node.setAttribute(name, value);
    node.append(...children);
    return node;
}

// A row: the file's folder and name, its sizes, what it saved, its result.
function add_row(entry)
{
    const slash = entry.path.lastIndexOf('/');
    const name_cell = element('td', {});
    if (slash >= 0)
        name_cell.append(element('span', { class: 'folder' }, entry.path.slice(0, slash + 1)));
    name_cell.append(entry.file.name);
    entry.size_cell = element('td', {}, size_text(entry.file.size));
    entry.saved_cell = element('td', {});
    entry.result_cell = element('td', {}, 'waiting');
    entry.row = element('tr', { 'data-state': 'waiting' },
                        name_cell, entry.size_cell, entry.saved_cell, entry.result_cell);
    results.append(entry.row);
}

function set_state(entry, state, ...content)
{
    entry.state = state;
    entry.row.dataset.state = state;
    entry.result_cell.replaceChildren(...content);
}

function show_converted(entry, result)
{
    entry.blob = result;
    entry.url = URL.createObjectURL(entry.blob);
    const before = entry.file.size;
    const after = result.size;
    entry.size_cell.textContent = size_text(before) + ' \u2192 ' + size_text(after);
    entry.saved_cell.textContent = (before ? (100 * (before - after) / before).toFixed(1) : '0.0') + ' %';
    const link = element('a', { href: entry.url, download: entry.file.name, class: 'ok',
                                'aria-label': 'Download ' + entry.path },
                         'Download');
    set_state(entry, 'converted', link);
}

function show_failed(entry, code, lines)
{
    const meaning = meanings.get(code) || 'unknown code';
    set_state(entry, 'failed',
              element('pre', { class: 'failed' }, lines.join('\n')),
              element('span', { class: 'code' }, 'code ' + code_text(code) + ': ' + meaning));
}

function show_refused(entry, state, why)
{
    set_state(entry, state, element('span', { class: 'failed' }, why));
}

function update_progress()
{
    const area = $('progress-area');
    area.hidden = batch.files === 0;
    const progress = $('progress');
    progress.max = Math.max(batch.bytes, 1);
    progress.value = batch.bytes_done;
    $('progress-text').textContent =
        count(batch.files_done) + ' of ' + count(batch.files) + ' files, ' +
        size_text(batch.bytes_done) + ' of ' + size_text(batch.bytes);

    const converted = entries.filter((e) => e.state === 'converted');
    const failed = entries.filter((e) => ['failed', 'too-large', 'fault', 'unreadable'].includes(e.state));
    const skipped = entries.filter((e) => e.state === 'skipped');
    const parts = [count(converted.length) + ' converted'];
    if (failed.length)
        parts.push(count(failed.length) + ' failed');
    if (skipped.length)
        parts.push(count(skipped.length) + ' skipped (not MIDI files)');
    $('summary').textContent = entries.length ? parts.join(', ') + '.' : '';
    const idle = !converting && queue.length === 0;
    $('download-all').disabled = !idle || converted.length === 0;
    $('clear').disabled = !idle || entries.length === 0;
    document.body.dataset.pending = String(queue.length + (converting ? 1 : 0));
}

function start_worker()
{
    worker_ready = false;
    worker = new Worker(worker_url);
    worker.onmessage = (event) => on_reply(event.data);
    worker.onerror = (event) => {
        event.preventDefault();
        on_reply({ fault: event.message || 'the worker stopped' });
    };
}

// The worker failed on a file (out of memory, most likely) or could not
// start: the file gets a plain message, and a new worker takes the next.
function on_fault(message)
{
    worker.terminate();
    const entry = converting;
    converting = null;
    if (entry) {
        show_refused(entry, 'fault',
                     'The page could not convert this file (' + message + '); ' +
                     'the command-line tool kestrove converts files of any size.');
        batch.files_done += 1;
        batch.bytes_done += entry.file.size;
    } else {
        $('notice').textContent = 'kestrove could not start in this browser: ' + message;
        $('notice').hidden = false;
        return;
    }
    start_worker();
    update_progress();
}

function on_reply(reply)
{
    if (reply.fault !== undefined)
        return on_fault(reply.fault);
    if (reply.memory !== undefined)
        document.body.dataset.moduleMemory = String(reply.memory);
    if (reply.ready) {
        worker_ready = true;
        return next();
    }
    const entry = converting;
    converting = null;
    const begin = performance.now();
    if (reply.unreadable !== undefined) {
        show_refused(entry, 'unreadable', 'The browser could not read this file (' + reply.unreadable +
                     '); it may have been changed or removed since it was chosen.');
    } else {
        if (reply.code === 0)
            show_converted(entry, reply.result);
        else
            show_failed(entry, reply.code, reply.lines);
        // How long each step took, in ms, for bench/page.py: reading the
        // file, the tool's run, making DEST a Blob, showing the row.
        entry.row.dataset.timing = JSON.stringify([...reply.timing, performance.now() - begin]);
    }
    batch.files_done += 1;
    batch.bytes_done += entry.file.size;
    next();
}

// Sends the next file to the worker, once it is free.
function next()
{
    while (!converting && worker_ready && queue.length) {
        const entry = queue.shift();
        if (entry.file.size > size_limit) {
            show_refused(entry, 'too-large',
                         'This file is ' + size_text(entry.file.size) + '; the page converts files of up to ' +
                         size_text(size_limit) + '.  The command-line tool kestrove converts files of any size.');
            batch.files_done += 1;
            batch.bytes_done += entry.file.size;
            continue;
        }
        converting = entry;
        set_state(entry, 'converting', 'converting');
        worker.postMessage({ id: entries.indexOf(entry), file: entry.file });
    }
    update_progress();
}

// Takes the files given, each as { file, path, in_folder }: a folder's
// files that are not named as MIDI files are listed as skipped.
function add_files(given)
{
    forget_zip();
    if (!converting && queue.length === 0)
        batch = { files: 0, bytes: 0, files_done: 0, bytes_done: 0 };
    for (const { file, path, in_folder } of given) {
        const entry = { file, path, state: 'waiting' };
        entries.push(entry);
        add_row(entry);
        if (in_folder && !midi_name.test(file.name)) {
            set_state(entry, 'skipped', element('span', { class: 'skipped' }, 'skipped: not a MIDI file'));
            continue;
        }
        queue.push(entry);
        batch.files += 1;
        batch.bytes += file.size;
    }
    next();
}

const by_path = (a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);

$('pick-files').addEventListener('change', (event) => {
    add_files(Array.from(event.target.files, (file) => ({ file, path: file.name, in_folder: false })));
    event.target.value = '';
});
$('pick-folder').addEventListener('change', (event) => {
    const given = Array.from(event.target.files, (file) =>
        ({ file, path: file.webkitRelativePath || file.name, in_folder: true }));
    add_files(given.sort(by_path));
    event.target.value = '';
});

// A dropped folder is read through the file system entries of the drop.
const entry_file = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));
const folder_batch = (reader) => new Promise((resolve, reject) => reader.readEntries(resolve, reject));
async function walk(entry, found, in_folder)
{
    if (entry.isFile) {
        found.push({ file: await entry_file(entry), path: entry.fullPath.replace(/^\//, ''), in_folder });
        return;
    }
    const reader = entry.createReader();
    for (let children; (children = await folder_batch(reader)).length;) {
        for (const child of children)
            await walk(child, found, true);
    }
}

async function dropped_files(transfer)
{
    // The items are only readable during the event, before the first await.
    const folders = [];
    const found = [];
    for (const item of Array.from(transfer.items || [])) {
        if (item.kind !== 'file')
            continue;
        const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
        if (entry && entry.isDirectory)
            folders.push(entry);
        else if (item.getAsFile())
            found.push({ file: item.getAsFile(), path: item.getAsFile().name, in_folder: false });
    }
    if (!transfer.items)
        for (const file of Array.from(transfer.files))
            found.push({ file, path: file.name, in_folder: false });
    for (const folder of folders) {
        const inside = [];
        await walk(folder, inside, true);
        found.push(...inside.sort(by_path));
    }
    return found;
}

const carries_files = (event) => event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files');
document.addEventListener('dragover', (event) => {
    if (!carries_files(event))
        return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
    document.body.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget)
        document.body.classList.remove('dragging');
});
document.addEventListener('drop', async (event) => {
    document.body.classList.remove('dragging');
    if (!event.dataTransfer)
        return;
    event.preventDefault();
    add_files(await dropped_files(event.dataTransfer));
});

// Each converted file under its own name and folder path; a name given
// twice gets a number, as a file manager would.
function zip_path(path, taken)
{
    let candidate = path;
    const dot = path.lastIndexOf('.');
    for (let n = 2; taken.has(candidate.toLowerCase()); ++n)
        candidate = dot > path.lastIndexOf('/') ? path.slice(0, dot) + ' (' + n + ')' + path.slice(dot)
                                                : path + ' (' + n + ')';
    taken.add(candidate.toLowerCase());
    return candidate;
}

$('download-all').addEventListener('click', async () => {
    const button = $('download-all');
    button.disabled = true;
    const zip = new JSZip();
    const taken = new Set();
    for (const entry of entries.filter((e) => e.state === 'converted'))
        zip.file(zip_path(entry.path, taken), entry.blob,
                 { binary: true, date: new Date(entry.file.lastModified) });
    const blob = await zip.generateAsync({ type: 'blob', mimeType: 'application/zip',
                                           compression: 'DEFLATE', compressionOptions: { level: 6 } });
    forget_zip();
    zip_url = URL.createObjectURL(blob);
    // Saved at once where the browser allows it; a browser that wants the
    // click itself (the zip took a while) has the link.
    const link = $('zip-link');
    link.href = zip_url;
    $('zip-size').textContent = size_text(blob.size);
    $('zip-ready').hidden = false;
    link.click();
    update_progress();
});

// A zip made before the list changed no longer holds what it shows.
function forget_zip()
{
    if (zip_url)
        URL.revokeObjectURL(zip_url);
    zip_url = null;
    $('zip-ready').hidden = true;
    $('zip-link').removeAttribute('href');
}

$('clear').addEventListener('click', () => {
    for (const entry of entries)
        if (entry.url)
            URL.revokeObjectURL(entry.url);
    entries = [];
    results.replaceChildren();
    forget_zip();
    batch = { files: 0, bytes: 0, files_done: 0, bytes_done: 0 };
    update_progress();
    $('pick-files').focus();
});

for (const [code, meaning] of meanings)
    $('codes').tBodies[0].append(element('tr', {}, element('td', {}, code_text(code)), element('td', {}, meaning)));
$('limit').textContent = size_text(size_limit);
start_worker();
update_progress();
