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

// The tool's exit statuses and their meanings, from the tool's own list
// (smf/results.hpp), which the worker reads from the module when it starts.
let meanings = new Map();

const $ = (id) => document.getElementById(id);
const results = $('results').tBodies[0];

// Every file given since the list was last cleared, in order, and the ones
// still to convert (queue from queue_head on).  An entry is { file, path,
// state } and its row; a dropped folder the browser would not read has a
// row and no file.
let entries = [];
let queue = [];
let queue_head = 0;
let converting = null;   // the entry being read or in the worker, if any
let worker = null;
let worker_ready = false;
// Why the module could not start in this browser, once it could not: each
// file then fails with that line, and the list stays usable.
let cannot_start = null;
let zipping = false;
let zip_url = null;
// Counts changes of what the zip would hold, so that a zip finished after
// one is dropped.
let list_version = 0;
// A run of files goes on that is yet to be announced as done.
let run_open = false;

// What the list holds, kept up to date as entries change state, so that no
// step walks the whole list once per file.
// The progress bar fills with the bytes of the files converted, out of
// those of every file not failed or skipped (bytes_out): a failed file
// fills none of it.  before and after are the converted files' sizes.
const new_tally = () => ({ files: 0, finished: 0, bytes: 0, bytes_done: 0, bytes_out: 0,
                           converted: 0, failed: 0, skipped: 0, before: 0, after: 0 });
let tally = new_tally();
const failed_states = ['failed', 'too-large', 'fault', 'unreadable'];
const done = (state) => state !== 'waiting' && state !== 'converting';
const kind_of = (state) => state === 'converted' || state === 'skipped' ? state
                                                                        : failed_states.includes(state) ? 'failed' : null;

function count_entry(entry, sign)
{
    const kind = kind_of(entry.state);
    if (kind)
        tally[kind] += sign;
    if (!entry.file)
        return;
    tally.files += sign;
    tally.bytes += sign * entry.file.size;
    if (done(entry.state)) {
        tally.finished += sign;
        tally.bytes_done += sign * entry.file.size;
    }
    if (kind === 'converted') {
        tally.before += sign * entry.file.size;
        tally.after += sign * entry.blob.size;
    } else if (kind) {
        tally.bytes_out += sign * entry.file.size;
    }
}

// The table is changed in batches, not once per file: each change of a
// table of thousands of rows has the browser lay all of it out again, so
// the rows and states of a batch go in together, at most every
// show_every(rows) ms while files convert, and at once when the run ends.
// New rows go in for at most task_ms at a time, one task after another,
// so that thousands of files chosen at once never hold the page's thread
// for long; files given wait in arriving for add_slice to list them, in
// slices of the same length.  (Chromium asks another process for each
// chosen file's size, some 0.15 ms a file.)
const task_ms = 20;
// The browser lays out the new rows before it draws the page again: so
// few go in at a time (rows_ms of making them, rows_per_frame at most), a
// frame apart.
const rows_ms = 8;
const rows_per_frame = 250;
const frame_ms = 16;
let rows_shown = 0;           // entries[0 .. rows_shown) have their row in the table
let changed = [];             // entries whose row is to show a new state
let names_changed = false;    // a file converted or left: the notes on names are to be redone
let show_timer = null;
let shown_at = -Infinity;
const show_every = (rows) => 200 + rows / 10;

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
const plural = (n, one, many) => count(n) + ' ' + (n === 1 ? one : many);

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
function set_text(node, text)
{
    if (node.textContent !== text)
        node.textContent = text;
}

// What a screen reader says: the live region speaks when a run of files is
// done, every 20 s while one goes on, when a dropped folder arrives and
// when the zip is ready; never once per file.
const announce_every = 20000;
let announced_at = 0;
function announce(text)
{
    announced_at = performance.now();
    $('announce').textContent = text;
}

// A file's path as its cell shows it: each run of it between spaces and
// after each "/" a span that never wraps (the folders muted), so that the
// name breaks only there, and with a break allowed after each "/".
function name_parts(path)
{
    const folders = path.lastIndexOf('/', path.length - 2) + 1;   // the length of its folders' part
    const parts = [];
    let at = 0;
    for (const piece of path.match(/[^ /]*\/|[^ /]+| +/g) || []) {
        at += piece.length;
        if (piece.startsWith(' '))
            parts.push(piece);
        else
            parts.push(element('span', { class: at <= folders ? 'w folder' : 'w' }, piece));
        if (piece.endsWith('/'))
            parts.push(element('wbr', {}));
    }
    return parts;
}

// A row: the file's folder and name, its sizes, what it saved, its result.
function make_row(entry)
{
    const name_cell = element('td', { class: 'name', title: entry.path }, ...name_parts(entry.path));
    entry.size_cell = element('td', {}, entry.file ? size_text(entry.file.size) : '');
    entry.saved_cell = element('td', {});
    entry.result_cell = element('td', {});
    entry.row = element('tr', {}, name_cell, entry.size_cell, entry.saved_cell, entry.result_cell);
    show_state(entry);
    return entry.row;
}

function show_state(entry)
{
    entry.row.dataset.state = entry.state;
    entry.result_cell.replaceChildren(...entry.content);
    if (entry.sizes) {
        entry.size_cell.textContent = entry.sizes[0];
        entry.saved_cell.textContent = entry.sizes[1];
    }
    if (entry.timing)
        entry.row.dataset.timing = entry.timing;
}

// Gives the entry its new state and what its result cell shows; the row
// shows it with the next batch.
function set_state(entry, state, ...content)
{
    count_entry(entry, -1);
    entry.state = state;
    entry.content = content;
    count_entry(entry, +1);
    changed.push(entry);
    show_soon();
}

function show_soon()
{
    const idle = !converting && queue_head === queue.length;
    const wait = idle ? 0 : Math.max(0, shown_at + show_every(entries.length) - performance.now());
    if (show_timer !== null && !idle)
        return;
    clearTimeout(show_timer);
    show_timer = setTimeout(show_batch, wait);
}

function show_batch()
{
    show_timer = null;
    shown_at = performance.now();
    if (rows_shown < entries.length) {
        const rows = document.createDocumentFragment();
        const end = shown_at + rows_ms;
        const most = rows_shown + rows_per_frame;
        for (; rows_shown < Math.min(entries.length, most) && performance.now() < end; ++rows_shown)
            rows.append(make_row(entries[rows_shown]));
        results.append(rows);
        if (rows_shown < entries.length)
            show_timer = setTimeout(show_batch, frame_ms);
    }
    for (const entry of changed)
        if (entry.row)
            show_state(entry);
    changed = [];
    if (names_changed)
        show_name_notes();
    names_changed = false;
    update_progress();
}

// Where a browser may save a download under another name, or not at all:
// a character Windows forbids in names, a leading space, a trailing dot or
// space, a name Windows keeps for a device (CON, NUL, COM1, with any
// extension); a leading dot, which a browser may drop; a name of 240
// bytes or more in UTF-8.
const forbidden_on_windows = /[<>:"/\\|?*\u0000-\u001f]|^ |[. ]$|^(con|prn|aux|nul|(com|lpt)[0-9\u00b9\u00b2\u00b3])(\.|$)/i;
const long_name = 240;
const utf8 = new TextEncoder();

// The notes that a row may point to, said once each under the table, in
// this order, numbered as they are there.
const note_texts = {
    windows: 'Windows cannot hold this name (it has one of < > : " \\ | ? * or a control character in it, ' +
             'starts with a space, ends in a dot or a space, or is a device\'s name such as CON or NUL): your ' +
             'browser may save the file under another name, or refuse to save it.  "Download all" keeps the ' +
             'name in the zip as it is.',
    dot: 'The name starts with a dot: your browser may drop the dot when it saves the file.  ' +
         '"Download all" keeps the name in the zip as it is.',
    long: 'The name is 240 bytes long or more: your browser may save the file under another name, or refuse ' +
          'to save it.  "Download all" keeps the name in the zip as it is.',
    downloads: 'A file\'s own link saves it into your Downloads folder under its name alone, without its folders: ' +
               'where two files have the same name, or names that differ only in letter case, the browser saves ' +
               'the second under another name (on a disk that ignores letter case, as on Windows and macOS), ' +
               'or over the first.  "Download all" keeps each in its own folder of the zip.',
    zip: 'Two names in one folder of the zip that differ only in letter case cannot sit side by side on a disk ' +
         'that ignores letter case (as on Windows and macOS): the second gets a number in the zip.',
};

// The names "Download all" gives the converted files, in the list's order:
// each its own folder path and name, unless an earlier one has it in other
// letter case (which a disk that ignores letter case, as on Windows and
// macOS, cannot hold beside it): then the name with the first number from
// 2 that no file of the list is called.  Returns a Map, entry -> { name,
// first }, first being the earlier entry for a renamed one.
function zip_names()
{
    const converted = entries.filter((e) => e.state === 'converted');
    const own = new Set(converted.map((e) => e.path.toLowerCase()));
    const given = new Map();   // a name in lower case -> the entry that has it
    const names = new Map();
    for (const entry of converted) {
        let name = entry.path;
        const first = given.get(name.toLowerCase());
        if (first) {
            const dot = name.lastIndexOf('.');
            const [stem, extension] = dot > name.lastIndexOf('/') ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
            for (let n = 2; own.has(name.toLowerCase()) || given.has(name.toLowerCase()); ++n)
                name = stem + ' (' + n + ')' + extension;
        }
        given.set(name.toLowerCase(), entry);
        names.set(entry, { name, first });
    }
    return names;
}

// The first of the others' paths, quoted, and how many more.
function some_paths(others)
{
    const first = '"' + others[0].path + '"';
    return others.length > 1 ? first + ' and ' + plural(others.length - 1, 'other', 'others') : first;
}

// The notes on converted files' names, each a short line in the file's row
// that points to a note said once under the table: that a browser may
// change the name on saving; the other converted files whose links save
// into the same Downloads folder under the same name, or one that differs
// only in letter case; the name it gets in the zip when that is not its
// own, since the zip's folder holds it in other letter case.
function show_name_notes()
{
    const by_download_name = new Map();
    for (const entry of entries)
        if (entry.state === 'converted') {
            const folded = entry.file.name.toLowerCase();
            by_download_name.set(folded, (by_download_name.get(folded) || []).concat(entry));
        }
    const rows = [];
    const used = new Set();
    for (const [entry, { name, first }] of zip_names()) {
        const own = entry.file.name;
        const notes = [];
        if (forbidden_on_windows.test(own))
            notes.push(['windows', 'Windows cannot hold this name']);
        else if (own.startsWith('.'))
            notes.push(['dot', 'The browser may drop the leading dot']);
        else if (utf8.encode(own).length >= long_name)
            notes.push(['long', 'A long name']);
        const others = by_download_name.get(own.toLowerCase()).filter((e) => e !== entry);
        if (others.length)
            notes.push(['downloads', 'In Downloads, the same name as ' + some_paths(others)]);
        if (first)
            notes.push(['zip', 'In the zip it is "' + name + '", since "' + first.path + '" is there']);
        for (const [kind] of notes)
            used.add(kind);
        rows.push([entry, notes]);
    }
    const numbers = new Map(Object.keys(note_texts).filter((k) => used.has(k)).map((k, i) => [k, i + 1]));
    for (const [entry, notes] of rows) {
        const text = notes.map(([kind, line]) => line + ' (note ' + numbers.get(kind) + ').').join('  ');
        if (entry.note && entry.note.textContent !== text) {
            entry.note.textContent = text;
            entry.note.hidden = !text;
        }
    }
    const legend = $('legend');
    legend.hidden = numbers.size === 0;
    legend.querySelector('dl').replaceChildren(...Array.from(numbers, ([kind, number]) => [
        element('dt', { id: 'note-' + kind }, 'Note ' + number),
        element('dd', {}, note_texts[kind]),
    ]).flat());
}

function show_converted(entry, result)
{
    entry.blob = result;
    entry.url = URL.createObjectURL(entry.blob);
    const before = entry.file.size;
    const after = result.size;
    entry.sizes = [size_text(before) + ' \u2192 ' + size_text(after),
                   (before ? (100 * (before - after) / before).toFixed(1) : '0.0') + ' %'];
    const link = element('a', { href: entry.url, download: entry.file.name, class: 'ok',
                                'aria-label': 'Download ' + entry.path },
                         'Download');
    entry.note = element('span', { class: 'note', hidden: '' });
    names_changed = true;
    set_state(entry, 'converted', link, entry.note);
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

// The summary of the whole list: what was converted, failed, skipped.
function summary_text()
{
    const parts = [count(tally.converted) + ' converted'];
    if (tally.failed)
        parts.push(count(tally.failed) + ' failed');
    if (tally.skipped)
        parts.push(count(tally.skipped) + ' skipped (not MIDI files)');
    return parts.join(', ') + '.';
}

// The summary's picture: one bar of the converted files' bytes before, in
// two parts, what is left after and what was saved, with the same in
// words beside it and as the picture's text alternative.
function show_gain()
{
    const gain = $('gain');
    gain.hidden = tally.converted === 0;
    if (gain.hidden)
        return;
    const saved = tally.before - tally.after;
    const percent = (tally.before ? 100 * saved / tally.before : 0).toFixed(1) + ' %';
    const text = 'Converted files: ' + size_text(tally.before) + ' before, ' + size_text(tally.after) +
                 ' after, ' + size_text(saved) + ' saved (' + percent + ').';
    if (gain.getAttribute('aria-label') === text)
        return;
    gain.setAttribute('aria-label', text);
    gain.querySelector('.gain-after').style.flexGrow = String(tally.after);
    gain.querySelector('.gain-saved').style.flexGrow = String(saved);
    $('gain-after-text').textContent = 'After: ' + size_text(tally.after) + ' of ' + size_text(tally.before);
    $('gain-saved-text').textContent = 'Saved: ' + size_text(saved) + ' (' + percent + ')';
}

// The progress line counts every file on the page since the last Clear;
// the bar fills with the bytes converted.
function update_progress()
{
    $('progress-area').hidden = tally.files === 0;
    $('results-area').hidden = entries.length === 0;
    const progress = $('progress');
    progress.max = Math.max(tally.bytes - tally.bytes_out, 1);
    progress.value = tally.before;
    const line = count(tally.finished) + ' of ' + plural(tally.files, 'file', 'files') + ', ' +
                 size_text(tally.bytes_done) + ' of ' + size_text(tally.bytes);
    set_text($('progress-text'), line);
    set_text($('summary'), entries.length ? summary_text() : '');
    show_gain();

    const idle = !converting && queue_head === queue.length;
    if (idle && run_open) {
        run_open = false;
        announce('Done: ' + summary_text());
    } else if (!idle && performance.now() - announced_at > announce_every) {
        announce('Converting: ' + line + '.');
    }
    set_usable('download-all', idle && !zipping && tally.converted > 0);
    set_usable('stop', !idle);
    set_usable('clear', !zipping && entries.length > 0);
    document.body.dataset.pending = adding() ? 'adding'
                                              : String(queue.length - queue_head + (converting ? 1 : 0));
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
    for (const ask of name_asks)
        worker.postMessage({ names: ask.names });
}

// Which of names (of files inside a folder) kestrove-folder takes as MIDI
// files, as the module's own rule says: a promise of a true or false for
// each.  The worker answers in the order asked; a worker started anew is
// asked again what its last one left unanswered.
let name_asks = [];
function ask_midi_names(names)
{
    return new Promise((resolve) => {
        name_asks.push({ names, resolve });
        worker.postMessage({ names });
    });
}

// A file that cannot be converted because the module never started.
function refuse_unstarted(entry)
{
    show_refused(entry, 'fault', 'Not converted: kestrove could not start in this browser (see above).');
}

// The worker failed on a file (out of memory, most likely): the file gets a
// plain message, and a new worker takes the next.  Or the module could not
// start at all: the page says so, and every file waiting, and every file
// given after, fails with that line.
function on_fault(message)
{
    worker.terminate();
    const entry = converting;
    converting = null;
    if (!entry) {
        cannot_start = message;
        $('notice-text').textContent = 'kestrove could not start in this browser, so this page cannot convert ' +
                                       'files here: open it in another browser, or use the command-line tool kestrove.';
        $('notice-details').textContent = 'The browser said: ' + message;
        $('notice').hidden = false;
        for (const id of ['drop-area', 'choose-folder', 'pick-files', 'pick-folder'])
            $(id).disabled = true;
        for (const ask of name_asks)
            ask.resolve([]);
        name_asks = [];
        for (; queue_head < queue.length; ++queue_head)
            refuse_unstarted(queue[queue_head]);
        show_soon();
        return;
    }
    show_refused(entry, 'fault',
                 'The page could not convert this file (' + message + '); ' +
                 'the command-line tool kestrove converts files of any size.');
    start_worker();
    show_soon();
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
    if (reply.midi)
        return name_asks.shift().resolve(reply.midi);
    const entry = converting;
    if (reply.unread)
        return on_unread(entry);
    converting = null;
    const begin = performance.now();
    if (reply.code === 0)
        show_converted(entry, reply.result);
    else
        show_failed(entry, reply.code, reply.lines);
    // How long each step took, in ms, for bench/page.py: reading the file
    // (in the worker or in the page), the conversion, making DEST a Blob,
    // the page's own bookkeeping.
    const [read, ...steps] = reply.timing;
    entry.timing = JSON.stringify([entry.read_ms + read, ...steps, performance.now() - begin]);
    next();
}

// A file's bytes, as an ArrayBuffer, read in the page.  Firefox reads a
// file faster through a FileReader than through Blob.arrayBuffer() (90
// against 140 ms for 64 MiB); the other engines take the same time both
// ways.
const read_file = (file) => new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
});

// The worker reads each file itself, straight from the File (Firefox's
// in some 100 ms for 64 MiB, against 140 ms for Blob.arrayBuffer() in the
// page; Chromium's a little faster too), unless it once could not: Safari's engine
// lets a worker made from a blob: URL read no File of a page opened from
// disk.  Then the page reads each file and hands the worker its bytes,
// transferred, not copied.
let worker_reads = true;
function send(entry)
{
    converting = entry;
    set_state(entry, 'converting', 'converting');
    entry.read_ms = 0;
    if (worker_reads)
        worker.postMessage({ file: entry.file });
    else
        send_bytes(entry);
}

// The worker could not read the file: the page reads it.  If the page
// can, the worker is never asked to read again.
function on_unread(entry)
{
    send_bytes(entry).then((read) => {
        if (read)
            worker_reads = false;
    });
}

// Reads the file in the page and hands its bytes to the worker.  Returns
// whether the file could be read.  A Stop meanwhile leaves the file unsent.
async function send_bytes(entry)
{
    const begin = performance.now();
    let source;
    try {
        source = await read_file(entry.file);
    } catch (error) {
        if (converting !== entry)
            return false;
        // The browser reads no file that was removed, or changed since it
        // was chosen; anything else here is want of memory.
        const message = String(error && error.message || error);
        const gone = error && (error.name === 'NotReadableError' || error.name === 'NotFoundError');
        converting = null;
        show_refused(entry, gone ? 'unreadable' : 'fault', gone
            ? 'The browser could not read this file (' + message + '); it may have been changed or removed since it was chosen.'
            : 'The page could not read this file (' + message + '); the command-line tool kestrove converts files of any size.');
        next();
        return false;
    }
    if (converting === entry) {
        entry.read_ms = performance.now() - begin;
        worker.postMessage({ source }, [source]);
    }
    return true;
}

// Sends the next file to the worker, once it is free.
function next()
{
    while (!converting && worker_ready && queue_head < queue.length) {
        const entry = queue[queue_head++];
        if (entry.file.size > size_limit) {
            show_refused(entry, 'too-large',
                         'This file is ' + size_text(entry.file.size) + '; the page converts files of up to ' +
                         size_text(size_limit) + '.  The command-line tool kestrove converts files of any size.');
            continue;
        }
        send(entry);
    }
    if (queue_head === queue.length) {
        queue = [];
        queue_head = 0;
    }
    show_soon();
}

// Files given wait in arriving (from arriving_head on) until add_slice
// lists them, for task_ms at a time, one task after another.  Each
// given is { file, path, in_folder, midi } (midi: kestrove-folder takes a
// folder's file by its name), or { path, unreadable } for a folder the
// browser would not read.  Files given before wait for the ones given
// before them: given_chain holds the last to be taken in, and given_count
// the number of givings not yet all listed.
let arriving = [];
let arriving_head = 0;
let arriving_timer = null;
let given_chain = Promise.resolve();
let given_count = 0;
let given_round = 0;   // counts Stops, so that what was given before one is dropped
const adding = () => given_count > 0;

// Takes files given, in order: first asks the module which of a folder's
// files are named as MIDI files (before the given may be spoken of: then
// spoken with say_after), then lists them in slices.
function give(given, say_after)
{
    const round = given_round;
    given_count += 1;
    document.body.dataset.pending = 'adding';
    given_chain = given_chain.then(async () => {
        const inside = cannot_start ? [] : given.filter((g) => g.in_folder && g.file);
        const midi = inside.length ? await ask_midi_names(inside.map((g) => g.file.name)) : [];
        inside.forEach((g, i) => { g.midi = midi[i] !== false; });
        if (round !== given_round) {
            given_count -= 1;
            return update_progress();
        }
        if (say_after)
            say_after(given);
        arriving = arriving.slice(arriving_head).concat(given, [null]);
        arriving_head = 0;
        if (arriving_timer === null)
            arriving_timer = setTimeout(add_slice, 0);
    });
}

// Lists the next slice of the files given: a folder's files that are not
// named as MIDI files are listed as skipped.  A zip already made stays,
// unless a file to convert came.  null in arriving ends a giving.
function add_slice()
{
    arriving_timer = null;
    const queued = queue.length;
    const end = performance.now() + task_ms;
    let any = false;
    for (; arriving_head < arriving.length && performance.now() < end; ++arriving_head) {
        const given = arriving[arriving_head];
        if (given === null) {
            given_count -= 1;
            continue;
        }
        any = true;
        const { file, path, in_folder, midi, unreadable } = given;
        const entry = { file, path, state: 'waiting', content: ['waiting'] };
        entries.push(entry);
        count_entry(entry, +1);
        if (unreadable)
            show_refused(entry, 'unreadable', unreadable);
        else if (in_folder && !midi)
            set_state(entry, 'skipped', element('span', { class: 'skipped' }, 'skipped: not a MIDI file'));
        else if (cannot_start)
            refuse_unstarted(entry);
        else
            queue.push(entry);
    }
    if (queue.length > queued || any && cannot_start) {
        forget_zip();
        list_version += 1;
        if (!run_open && !converting && queued === queue_head)
            announced_at = performance.now();
        run_open = true;
    }
    if (arriving_head < arriving.length) {
        arriving_timer = setTimeout(add_slice, 0);
    } else {
        arriving = [];
        arriving_head = 0;
    }
    next();
}

// Stop: the worker ends, the files converted or failed stay, the file in
// the worker and those waiting leave the list.
function stop()
{
    if (show_timer !== null)
        show_batch();
    if (adding()) {
        // What is given and not yet listed never is.
        given_round += 1;
        given_count = 0;
        arriving = [];
        arriving_head = 0;
        clearTimeout(arriving_timer);
        arriving_timer = null;
    }
    if (converting || queue_head < queue.length) {
        worker.terminate();
        const left = entries.filter((e) => !done(e.state));
        for (const entry of left) {
            count_entry(entry, -1);
            if (entry.row)
                entry.row.remove();
        }
        entries = entries.filter((e) => done(e.state));
        // The rows made are of the first entries; the others show theirs later.
        rows_shown = entries.findIndex((e) => !e.row);
        if (rows_shown < 0)
            rows_shown = entries.length;
        converting = null;
        queue = [];
        queue_head = 0;
        run_open = false;
        names_changed = true;
        list_version += 1;
        say('Stopped: ' + plural(left.length, 'file', 'files') + ' not converted left the list.');
        if (!cannot_start)
            start_worker();
    }
    show_batch();
}
$('stop').addEventListener('click', () => {
    if (usable('stop'))
        stop();
});

// A line under the buttons that stays until the next one or Clear, and
// that the live region speaks once.
function say(text)
{
    $('message').textContent = text;
    $('message').hidden = !text;
    if (text)
        announce(text);
}

const by_path = (a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);

// The drop area is the file picker's button; the folder's has its own.
$('drop-area').addEventListener('click', () => $('pick-files').click());
$('choose-folder').addEventListener('click', () => $('pick-folder').click());
$('pick-files').addEventListener('change', (event) => {
    give(Array.from(event.target.files, (file) => ({ file, path: file.name, in_folder: false })));
    event.target.value = '';
});
$('pick-folder').addEventListener('change', (event) => {
    const given = Array.from(event.target.files, (file) =>
        ({ file, path: file.webkitRelativePath || file.name, in_folder: true }));
    give(given.sort(by_path));
    event.target.value = '';
});

// A dropped folder is read through a file system handle where the browser
// gives one (Chromium, also on a page opened from disk), else through the
// older entries, which Chromium refuses on a page opened from disk.  A
// folder that neither reads gets a row that says so and names the picker.
const unread_folder = (path, error) => ({
    path: path + '/',
    unreadable: 'This browser would not let the page read this dropped folder: choose it with "Choose a folder" ' +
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

// The files of a drop, and for each folder dropped its name and the files
// the browser gave of it.
async function dropped_files(items)
{
    const found = [];
    const folders = [];
    for (const item of items) {
        const handle = await item.handle;
        const before = found.length;
        let folder = null;
        if (handle && handle.kind === 'directory') {
            folder = handle.name;
            await walk_handle(handle, handle.name, found);
        } else if (!handle && item.entry && item.entry.isDirectory) {
            folder = item.entry.name;
            await walk_entry(item.entry, found);
        } else if (item.file) {
            found.push({ file: item.file, path: item.file.name, in_folder: false });
        } else {
            found.push({ path: item.entry ? item.entry.name : 'A dropped item',
                         unreadable: 'The browser gave the page nothing of this dropped item to read.' });
        }
        // A folder the browser would not read has a row that says so.
        if (folder === null || found.some((f, i) => i >= before && f.unreadable && f.path === folder + '/'))
            continue;
        folders.push({ name: folder, files: found.slice(before).filter((f) => f.file) });
    }
    return { found, folders };
}

// What the page says of the folders of a drop: the files the browser gave
// of each, and that a drop may lack some.  Chromium leaves out of a dropped
// folder, without a word, each file and folder whose name Windows cannot
// hold (a : ? * < > | " in it, a leading space, a device name such as CON
// or NUL) and links; the folder picker gives them all.
function folder_note(folders)
{
    if (!folders.length)
        return '';
    const midi = (f) => f.files.filter((g) => g.midi).length;
    const each = folders.map((f) => '"' + f.name + '" gave ' + plural(f.files.length, 'file', 'files') +
                                     (midi(f) ? ' (' + plural(midi(f), 'MIDI file', 'MIDI files') + ')' : ''));
    const empty = folders.filter((f) => !midi(f)).map((f) => '"' + f.name + '"');
    return 'The dropped ' + (folders.length === 1 ? 'folder ' : 'folders: ') + each.join(', ') + '.  ' +
           (empty.length ? (empty.length === 1 ? 'The folder ' + empty[0] + ' held'
                                               : 'The folders ' + empty.join(', ') + ' held') + ' no MIDI files.  ' : '') +
           'A browser may leave out of a dropped folder, without a word, the files whose names Windows cannot hold ' +
           '(with : ? * < > | " in them, or named CON or NUL): to be sure of every file, choose the folder with ' +
           '"Choose a folder" above, which reads them all.';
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
    const { found, folders } = await dropped_files(dropped_items(event.dataTransfer));
    give(found, folders.length ? () => say(folder_note(folders)) : null);
});

function show_zip_progress(percent)
{
    $('zip-progress').value = percent;
    $('zip-percent').textContent = percent + ' %';
}

// Makes the zip of FILES ({ name, data, date } each, data a Blob) in a worker of its
// own, web/zip_worker.js, which reports each step of its progress.  Safari's
// engine lets a worker read no Blob of a page opened from disk: once the
// worker has failed so, the page reads the files itself and hands the
// worker their bytes (transferred, not copied), as it does for kestrove.
const zip_worker_url = URL.createObjectURL(
    new Blob([$('zip-worker-source').textContent], { type: 'text/javascript' }));
let zip_reads_in_page = false;
function zip_in_worker(files)
{
    return new Promise((resolve, reject) => {
        const zipper = new Worker(zip_worker_url);
        const end = (error, zip) => {
            zipper.terminate();
            return error ? reject(new Error(error)) : resolve(zip);
        };
        zipper.onmessage = ({ data }) => (data.percent !== undefined ? show_zip_progress(data.percent)
                                                                      : end(data.fault, data.zip));
        zipper.onerror = (event) => {
            event.preventDefault();
            end(event.message || 'the zip worker stopped');
        };
        zipper.postMessage({ files }, files.map((f) => f.data).filter((d) => d instanceof ArrayBuffer));
    });
}

async function make_zip(files)
{
    if (!zip_reads_in_page) {
        try {
            return await zip_in_worker(files);
        } catch (error) {
            zip_reads_in_page = true;
        }
    }
    const read = await Promise.all(files.map(async (f) => ({ ...f, data: await f.data.arrayBuffer() })));
    return zip_in_worker(read);
}

// Zips every converted file under the names zip_names() gives.  Focus
// stays on the button, which cannot be used meanwhile; the bar and its
// percentage show how far it is, and the live region says once that the
// zip is ready.
$('download-all').addEventListener('click', async () => {
    if (!usable('download-all'))
        return;
    zipping = true;
    forget_zip();
    update_progress();
    const version = list_version;
    const names = zip_names();
    show_zip_progress(0);
    $('zip-progress-area').hidden = false;
    let blob = null;
    try {
        blob = await make_zip(Array.from(names, ([entry, { name }]) =>
            ({ name, data: entry.blob, date: entry.file.lastModified })));
    } catch (error) {
        say('The zip could not be made (' + error.message + '); each file\'s own link still downloads it.');
    }
    zipping = false;
    $('zip-progress-area').hidden = true;
    if (blob && version === list_version) {
        zip_url = URL.createObjectURL(blob);
        // Saved at once where the browser allows it; a browser that wants
        // the click itself (the zip took a while) has the link.
        const link = $('zip-link');
        link.href = zip_url;
        $('zip-size').textContent = size_text(blob.size);
        $('zip-ready').hidden = false;
        announce('kestrove.zip is ready: ' + plural(names.size, 'file', 'files') + ', ' + size_text(blob.size) + '.');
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

// Clear works at any time but while zipping: files converting stop first.
$('clear').addEventListener('click', () => {
    if (!usable('clear'))
        return;
    stop();
    for (const entry of entries)
        if (entry.url)
            URL.revokeObjectURL(entry.url);
    entries = [];
    rows_shown = 0;
    changed = [];
    tally = new_tally();
    list_version += 1;
    results.replaceChildren();
    forget_zip();
    say('');
    update_progress();
    $('drop-area').focus();
});

$('limit').textContent = size_text(size_limit);
start_worker();
update_progress();
