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

// The tool's exit statuses and their meanings, from the tool's own list
// (smf/results.hpp), which the worker reads from the module when it starts.
let meanings = new Map();

const $ = (id) => document.getElementById(id);
const results = $('results').tBodies[0];

// Every file given since the list was last cleared, in order, and the ones
// still to convert.  An entry is { file, path, state } and its row; a
// dropped folder the browser would not read has a row and no file.
let entries = [];
let queue = [];
let converting = null;   // the entry being read or in the worker, if any
let worker = null;
let worker_ready = false;
let zipping = false;
let zip_url = null;
// Counts changes of the list, so that a zip finished after one is dropped.
let list_version = 0;
// The converted files by their names in lower case, for the note on names
// that differ only in letter case.
let by_folded_name = new Map();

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

// The buttons stay focusable while they cannot be used, so that the
// keyboard's place is not lost when one is pressed; aria-disabled says so.
const usable = (id) => $(id).getAttribute('aria-disabled') !== 'true';
const set_usable = (id, on) => $(id).setAttribute('aria-disabled', String(!on));

// What a screen reader says: the live region speaks when a run of files is
// done, every 20 s while one goes on, and when the zip is ready; never once
// per file.
const announce_every = 20000;
let announced_at = 0;
function announce(text)
{
    announced_at = performance.now();
    $('announce').textContent = text;
}

// A row: the file's folder and name, its sizes, what it saved, its result.
function add_row(entry)
{
    const slash = entry.path.lastIndexOf('/', entry.path.length - 2);
    const name_cell = element('td', {});
    if (slash >= 0)
        name_cell.append(element('span', { class: 'folder' }, entry.path.slice(0, slash + 1)));
    name_cell.append(entry.path.slice(slash + 1));
    entry.size_cell = element('td', {}, entry.file ? size_text(entry.file.size) : '');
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

// Where a browser may save a download under another name, or not at all:
// a character Windows forbids in names, a leading dot or space, a trailing
// dot, a name of 240 bytes or more in UTF-8.  The zip keeps names as they are.
const forbidden_on_windows = /[<>:"/\\|?*\u0000-\u001f]|^[. ]|\.$/;
const long_name = 240;
const utf8 = new TextEncoder();
const name_may_change = (name) =>
    forbidden_on_windows.test(name) || utf8.encode(name).length >= long_name;

// The notes on a converted file's name: one that a browser may change, and
// the others converted here whose names differ from it only in letter case.
function show_name_notes(entry)
{
    const notes = [];
    const name = entry.file.name;
    if (name_may_change(name))
        notes.push('Your browser may save this file under another name, or refuse to save it: ' +
                   '"Download all" keeps its exact name in the zip.');
    const others = by_folded_name.get(name.toLowerCase()).filter((e) => e.file.name !== name);
    if (others.length)
        notes.push('Differs only in letter case from ' + others.map((e) => '"' + e.path + '"').join(', ') +
                   ': a disk that ignores letter case (as on Windows and macOS) cannot hold both.');
    entry.note.replaceChildren(notes.join('  '));
    entry.note.hidden = notes.length === 0;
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
    entry.note = element('span', { class: 'note' });
    set_state(entry, 'converted', link, entry.note);
    const folded = entry.file.name.toLowerCase();
    const same = by_folded_name.get(folded) || [];
    same.push(entry);
    by_folded_name.set(folded, same);
    for (const other of same)
        show_name_notes(other);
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

const failed_states = ['failed', 'too-large', 'fault', 'unreadable'];
const done = (entry) => entry.state !== 'waiting' && entry.state !== 'converting';

// The summary of the whole list: what was converted, failed, skipped.
function summary_text()
{
    const tally = (states) => entries.filter((e) => states.includes(e.state)).length;
    const parts = [count(tally(['converted'])) + ' converted'];
    const failed = tally(failed_states);
    const skipped = tally(['skipped']);
    if (failed)
        parts.push(count(failed) + ' failed');
    if (skipped)
        parts.push(count(skipped) + ' skipped (not MIDI files)');
    return parts.join(', ') + '.';
}

// The progress line counts every file on the page since the last Clear.
function update_progress()
{
    const files = entries.filter((e) => e.file);
    const finished = files.filter(done);
    const bytes = files.reduce((sum, e) => sum + e.file.size, 0);
    const bytes_done = finished.reduce((sum, e) => sum + e.file.size, 0);
    $('progress-area').hidden = files.length === 0;
    const progress = $('progress');
    progress.max = Math.max(bytes, 1);
    progress.value = bytes_done;
    const line = count(finished.length) + ' of ' + count(files.length) + ' files, ' +
                 size_text(bytes_done) + ' of ' + size_text(bytes);
    $('progress-text').textContent = line;
    $('summary').textContent = entries.length ? summary_text() : '';

    const idle = !converting && queue.length === 0;
    if (idle && document.body.dataset.pending !== '0' && entries.length)
        announce('Done: ' + summary_text());
    else if (!idle && performance.now() - announced_at > announce_every)
        announce('Converting: ' + line + '.');
    set_usable('download-all', idle && !zipping && entries.some((e) => e.state === 'converted'));
    set_usable('clear', idle && !zipping && entries.length > 0);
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
    if (!entry) {
        $('notice').textContent = 'kestrove could not start in this browser: ' + message;
        $('notice').hidden = false;
        return;
    }
    show_refused(entry, 'fault',
                 'The page could not convert this file (' + message + '); ' +
                 'the command-line tool kestrove converts files of any size.');
    start_worker();
    update_progress();
}

function on_ready(reply)
{
    worker_ready = true;
    if (!meanings.size) {
        meanings = new Map(reply.meanings);
        for (const [code, meaning] of meanings)
            $('codes').tBodies[0].append(element('tr', {}, element('td', {}, code_text(code)),
                                                 element('td', {}, meaning)));
    }
    next();
}

function on_reply(reply)
{
    if (reply.fault !== undefined)
        return on_fault(reply.fault);
    if (reply.memory !== undefined)
        document.body.dataset.moduleMemory = String(reply.memory);
    if (reply.ready)
        return on_ready(reply);
    const entry = converting;
    converting = null;
    const begin = performance.now();
    if (reply.code === 0)
        show_converted(entry, reply.result);
    else
        show_failed(entry, reply.code, reply.lines);
    // How long each step took, in ms, for bench/page.py: reading the
    // file, the tool's run, making DEST a Blob, showing the row.
    entry.row.dataset.timing = JSON.stringify([entry.read_ms, ...reply.timing, performance.now() - begin]);
    next();
}

// Reads the file here, in the page, and hands its bytes to the worker,
// which then owns them (transferred, not copied).  Safari's engine lets a
// worker made from a blob: URL read no File of a page opened from disk;
// every engine reads bytes.
async function send(entry)
{
    converting = entry;
    set_state(entry, 'converting', 'converting');
    const begin = performance.now();
    let source;
    try {
        source = await entry.file.arrayBuffer();
    } catch (error) {
        // The browser reads no file that was removed, or changed since it
        // was chosen; anything else here is want of memory.
        const message = String(error && error.message || error);
        const gone = error && (error.name === 'NotReadableError' || error.name === 'NotFoundError');
        converting = null;
        show_refused(entry, gone ? 'unreadable' : 'fault', gone
            ? 'The browser could not read this file (' + message + '); it may have been changed or removed since it was chosen.'
            : 'The page could not read this file (' + message + '); the command-line tool kestrove converts files of any size.');
        return next();
    }
    entry.read_ms = performance.now() - begin;
    worker.postMessage({ source }, [source]);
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
            continue;
        }
        send(entry);
    }
    update_progress();
}

// Takes the files given, each as { file, path, in_folder }, or { path,
// unreadable } for a folder the browser would not read: a folder's files
// that are not named as MIDI files are listed as skipped.
function add_files(given)
{
    forget_zip();
    list_version += 1;
    if (!converting && queue.length === 0)
        announced_at = performance.now();
    for (const { file, path, in_folder, unreadable } of given) {
        const entry = { file, path, state: 'waiting' };
        entries.push(entry);
        add_row(entry);
        if (unreadable)
            show_refused(entry, 'unreadable', unreadable);
        else if (in_folder && !midi_name.test(file.name))
            set_state(entry, 'skipped', element('span', { class: 'skipped' }, 'skipped: not a MIDI file'));
        else
            queue.push(entry);
    }
    document.body.dataset.pending = 'adding';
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

// A dropped folder is read through a file system handle where the browser
// gives one (Chromium, also on a page opened from disk), else through the
// older entries, which Chromium refuses on a page opened from disk.  A
// folder that neither reads gets a row that says so and names the picker.
const unread_folder = (path, error) => ({
    path: path + '/',
    unreadable: 'This browser would not let the page read this dropped folder: choose it with "A folder" ' +
                'above instead.  (The browser said: ' + String(error && error.message || error) + ')',
});

async function walk_handle(folder, path, found)
{
    const inside = [];
    try {
        for await (const child of folder.values()) {
            const child_path = path + '/' + child.name;
            if (child.kind === 'directory')
                await walk_handle(child, child_path, inside);
            else
                inside.push({ file: await child.getFile(), path: child_path, in_folder: true });
        }
    } catch (error) {
        inside.push(unread_folder(path, error));
    }
    found.push(...inside.sort(by_path));
}

const entry_file = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));
const folder_batch = (reader) => new Promise((resolve, reject) => reader.readEntries(resolve, reject));
async function walk_entry(folder, found)
{
    const path = folder.fullPath.replace(/^\//, '');
    const inside = [];
    try {
        const reader = folder.createReader();
        for (let children; (children = await folder_batch(reader)).length;) {
            for (const child of children) {
                if (child.isDirectory)
                    await walk_entry(child, inside);
                else
                    inside.push({ file: await entry_file(child), path: child.fullPath.replace(/^\//, ''),
                                  in_folder: true });
            }
        }
    } catch (error) {
        inside.push(unread_folder(path, error));
    }
    found.push(...inside.sort(by_path));
}

// The items of a drop, each asked for every way the browser may give it:
// they can only be asked for during the drop event, before the first await.
function dropped_items(transfer)
{
    if (!transfer.items)
        return Array.from(transfer.files, (file) => ({ file }));
    return Array.from(transfer.items).filter((item) => item.kind === 'file').map((item) => ({
        handle: item.getAsFileSystemHandle ? item.getAsFileSystemHandle().catch(() => null) : null,
        entry: item.webkitGetAsEntry ? item.webkitGetAsEntry() : null,
        file: item.getAsFile(),
    }));
}

async function dropped_files(items)
{
    const found = [];
    for (const item of items) {
        const handle = await item.handle;
        if (handle && handle.kind === 'directory')
            await walk_handle(handle, handle.name, found);
        else if (!handle && item.entry && item.entry.isDirectory)
            await walk_entry(item.entry, found);
        else if (item.file)
            found.push({ file: item.file, path: item.file.name, in_folder: false });
        else
            found.push({ path: item.entry ? item.entry.name : 'A dropped item',
                         unreadable: 'The browser gave the page nothing of this dropped item to read.' });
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
    document.body.dataset.pending = 'dropping';
    add_files(await dropped_files(dropped_items(event.dataTransfer)));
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

function show_zip_progress(percent)
{
    const shown = Math.floor(percent);
    $('zip-progress').value = shown;
    $('zip-percent').textContent = shown + ' %';
}

// Zips every converted file.  Focus stays on the button, which cannot be
// used meanwhile; the bar and its percentage show how far it is, and the
// live region says once that the zip is ready.
$('download-all').addEventListener('click', async () => {
    if (!usable('download-all'))
        return;
    zipping = true;
    forget_zip();
    update_progress();
    const version = list_version;
    const converted = entries.filter((e) => e.state === 'converted');
    const zip = new JSZip();
    const taken = new Set();
    for (const entry of converted)
        zip.file(zip_path(entry.path, taken), entry.blob,
                 { binary: true, date: new Date(entry.file.lastModified) });
    show_zip_progress(0);
    $('zip-progress-area').hidden = false;
    const blob = await zip.generateAsync({ type: 'blob', mimeType: 'application/zip',
                                           compression: 'DEFLATE', compressionOptions: { level: 6 } },
                                         (metadata) => show_zip_progress(metadata.percent));
    zipping = false;
    $('zip-progress-area').hidden = true;
    if (version === list_version) {
        zip_url = URL.createObjectURL(blob);
        // Saved at once where the browser allows it; a browser that wants
        // the click itself (the zip took a while) has the link.
        const link = $('zip-link');
        link.href = zip_url;
        $('zip-size').textContent = size_text(blob.size);
        $('zip-ready').hidden = false;
        announce('kestrove.zip is ready: ' + count(converted.length) + ' files, ' + size_text(blob.size) + '.');
        link.click();
    }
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
    if (!usable('clear'))
        return;
    for (const entry of entries)
        if (entry.url)
            URL.revokeObjectURL(entry.url);
    entries = [];
    by_folded_name = new Map();
    list_version += 1;
    results.replaceChildren();
    forget_zip();
    update_progress();
    $('pick-files').focus();
});

$('limit').textContent = size_text(size_limit);
start_worker();
update_progress();
