#!/usr/bin/python3
"""The page in real browsers: kestrove.html opened from file:// in headless
Chromium, files given as a user gives them (the file input, the folder
picker, a real drag of files and folders from disk), results taken as a
user takes them (the download links and the "Download all" zip, saved by
the browser), and compared with what the native build of kestrove does with
the same files; audited with axe-core (tests/web/axe-core), injected by
the test.  Then the same rows in each engine where the engine can
(ENGINE_ROWS): in Chromium, in WebKitGTK, Safari's engine, and in Firefox
ESR through its own WebDriver BiDi (firefox.py), where the results are
read inside the page.

    /usr/bin/python3 tests/web/page_test.py PAGE NATIVE_KESTROVE README [SCREENSHOT]

Needs Debian's chromium, chromium-driver, python3-selenium,
webkit2gtk-driver, xvfb (WebKitGTK wants a display: without one the test
runs itself again under xvfb-run), firefox-esr, python3-websockets and
strace (which records Firefox's connections).  Prints one line per check
and a closing line "N passed, N failed"; exits with 1 if any failed.
SCREENSHOT (a PNG path) is the page after converting a few files, one of
them broken, as the README shows it.
"""

import base64
import collections
import glob
import gzip
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zipfile

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import firefox  # noqa: E402

# WebKitGTK's browser needs an X display; Xvfb gives one.
if not os.environ.get('DISPLAY') and shutil.which('xvfb-run'):
    os.execvp('xvfb-run', ['xvfb-run', '-a', sys.executable] + sys.argv)

PAGE, NATIVE, README = (os.path.abspath(p) for p in sys.argv[1:4])
# WebKitGTK's own small browser, which its WebDriver starts.
WEBKIT_BROWSER = (glob.glob('/usr/lib/*/webkit2gtk-4.1/MiniBrowser') + [''])[0]
AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'axe-core', 'axe.min.js.gz')
SCREENSHOT = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
EXAMPLE = os.path.join(os.path.dirname(README), 'examples', 'scale.mid')
# The page's stated limit, in bytes; a file one byte above it is refused.
SIZE_LIMIT = 512 * 1024 * 1024


# --- MIDI files, written here byte by byte ---------------------------------

def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def chunk(kind, body):
    return kind + struct.pack('>I', len(body)) + body


def smf(fmt, tracks, division=96):
    header = chunk(b'MThd', struct.pack('>HHH', fmt, len(tracks), division))
    return header + b''.join(chunk(b'MTrk', t + b'\x00\xFF\x2F\x00') for t in tracks)


def channel_events(count, channel=0, running=False, seed=1):
    """Note ons and offs, controllers and pitch bends; every status repeated,
    or (running) written once for each change of status."""
    out = bytearray()
    last = None
    for i in range(count):
        kind = (i * 7 + seed) % 5
        if kind < 3:
            status, data = 0x90 | channel, bytes([(i * 5 + seed) % 128, (i * 3) % 128])
        elif kind == 3:
            status, data = 0xB0 | channel, bytes([7, (i + seed) % 128])
        else:
            status, data = 0xE0 | channel, bytes([i % 128, (i * 11) % 128])
        out += varlen((i * 13 + seed) % 200)
        if not running or status != last:
            out.append(status)
        out += data
        last = status
    return bytes(out)


def sysex_and_meta():
    """Meta and sysex events between channel messages: each cancels running
    status, so the status after it is kept."""
    text = b'kestrove \xc3\xa9tude'
    return (b'\x00\xFF\x01' + varlen(len(text)) + text +
            b'\x00\xFF\x51\x03\x07\xA1\x20' +
            b'\x00\x90\x3C\x40' + b'\x10\x90\x3E\x40' +
            b'\x00\xF0\x05\x7E\x7F\x09\x01\xF7' +
            b'\x10\x90\x40\x40' + b'\x10\x90\x41\x40' +
            b'\x00\xF7\x03\x01\x02\x03' +
            b'\x10\x90\x43\x40' + b'\x00\xFF\x7F\x03\x00\x00\x41' +
            b'\x10\x90\x43\x00' + b'\x10\x90\x45\x40')


def large_file(mib):
    tracks = []
    per_track = mib * 1024 * 1024 // 4 // 5
    for t in range(4):
        tracks.append(channel_events(per_track, channel=t, seed=t + 1))
    return smf(1, tracks)


with open(EXAMPLE, 'rb') as f:
    SCALE = f.read()

# The files given through the file input: name, bytes.
CONVERTIBLE = [
    ('scale.mid', SCALE),
    ('format 0.mid', smf(0, [channel_events(500)])),
    ('format 1, 48 tracks.mid', smf(1, [channel_events(60 + t, channel=t % 16, seed=t) for t in range(48)])),
    ('sysex and meta.mid', smf(1, [sysex_and_meta(), channel_events(40)])),
    ('already running.MID', smf(1, [channel_events(400, running=True)])),
    ('Этюд № 2.mid', smf(0, [channel_events(50, channel=9)])),
    ('large.mid', large_file(6)),
]
BROKEN = [
    ('empty.mid', b''),
    ('not midi.mid', b'This is a text file, not a MIDI file.\n'),
    ('truncated.mid', SCALE[:120]),
    ('format 2.mid', smf(2, [channel_events(10)])),
    ('no status.mid', smf(0, [b'\x00\x3C\x40' + channel_events(5)])),
    ('system status.mid', smf(0, [b'\x00\xF1\x00' + channel_events(5)])),
]


def native(source, dest):
    """kestrove SOURCE DEST natively: exit status as the tool returns it
    (negative), its lines, DEST's bytes."""
    run = subprocess.run([NATIVE, source, dest], capture_output=True)
    code = run.returncode - 256 if run.returncode > 127 else run.returncode
    with open(dest, 'rb') as f:
        out = f.read()
    return code, run.stdout.decode().splitlines(), out


# --- the browser ------------------------------------------------------------

work = tempfile.mkdtemp(prefix='kestrove-page-')
downloads = os.path.join(work, 'downloads')
os.mkdir(downloads)


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for argument in ('--headless', '--disable-gpu', '--disable-background-networking',
                     '--disable-component-update', '--disable-sync', '--no-first-run',
                     '--disable-dev-shm-usage', '--window-size=1100,900', '--hide-scrollbars',
                     '--force-color-profile=srgb', '--font-render-hinting=none',
                     '--user-data-dir=' + os.path.join(work, 'profile')):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    options.add_experimental_option('prefs', {
        'download.default_directory': downloads,
        'download.prompt_for_download': False,
        'profile.default_content_setting_values.automatic_downloads': 1,
    })
    options.set_capability('goog:loggingPrefs', {'performance': 'ALL', 'browser': 'ALL'})
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                           {'behavior': 'allow', 'downloadPath': downloads})
    driver.execute_cdp_cmd('Performance.enable', {})
    return driver


driver = start_browser()
browser_log = []


def load_page():
    driver.get('file://' + PAGE)
    WebDriverWait(driver, 30).until(lambda d: d.execute_script(
        'return document.body.dataset.moduleMemory !== undefined'))


def wait_idle(timeout=120):
    WebDriverWait(driver, timeout, poll_frequency=0.1).until(lambda d: d.execute_script(
        'return document.body.dataset.pending === "0"'))


def write_files(folder, files):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for name, data in files:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
        paths.append(path)
    return paths


def pick(paths, input_id='pick-files'):
    driver.find_element(By.ID, input_id).send_keys('\n'.join(paths))


def pick_exact(paths, input_id='pick-files'):
    """As pick, through DevTools, which keeps a space at the end of a path
    (chromedriver's send_keys drops it)."""
    root = driver.execute_cdp_cmd('DOM.getDocument', {})['root']['nodeId']
    node = driver.execute_cdp_cmd('DOM.querySelector', {'nodeId': root, 'selector': '#' + input_id})['nodeId']
    driver.execute_cdp_cmd('DOM.setFileInputFiles', {'nodeId': node, 'files': paths})


def clear_list():
    driver.execute_script('document.getElementById("clear").click()')
    for name in os.listdir(downloads):
        os.remove(os.path.join(downloads, name))


# Each row of the results table as the user reads it.
ROWS_JS = '''
        return Array.from(document.querySelectorAll("#results tbody tr"), (row) => {
            const link = row.querySelector("a");
            const pre = row.querySelector("pre");
            const code = row.querySelector(".code");
            const note = row.querySelector(".note");
            return { state: row.dataset.state, file: row.cells[0].textContent,
                     note: note && !note.hidden ? note.textContent : null,
                     size: row.cells[1].textContent, saved: row.cells[2].textContent,
                     result: row.cells[3].textContent,
                     download: link ? link.getAttribute("download") : null,
                     lines: pre ? pre.textContent.split("\\n") : null,
                     code: code ? code.textContent : null };
        });'''


def rows():
    return driver.execute_script(ROWS_JS)


def downloaded(name, timeout=30):
    path = os.path.join(downloads, name)
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path) and not os.path.exists(path + '.crdownload'):
            with open(path, 'rb') as f:
                data = f.read()
            if data or os.path.getsize(path) == 0:
                return data
        time.sleep(0.1)
    raise AssertionError('no download named %r (downloads: %s)' % (name, os.listdir(downloads)))


def download_all(keyboard=False):
    """The zip of "Download all", and the names of its files (the folders
    have entries of their own too); pressed with Enter from the keyboard,
    or clicked."""
    button = driver.find_element(By.ID, 'download-all')
    if keyboard:
        driver.execute_script('arguments[0].focus()', button)
        ActionChains(driver).send_keys(Keys.ENTER).perform()
    else:
        button.click()
    archive = zipfile.ZipFile(io.BytesIO(downloaded('kestrove.zip', timeout=120)))
    link = driver.find_element(By.ID, 'zip-link')
    assert link.is_displayed() and link.get_attribute('download') == 'kestrove.zip'
    return archive, [n for n in archive.namelist() if not n.endswith('/')]


def code_text(code):
    return str(code).replace('-', '\u2212')


def readme_meanings():
    """The README's exit-status table: code -> meaning, as plain text."""
    with open(README, encoding='utf-8') as f:
        text = f.read()
    section = text.split('\n## Exit status\n', 1)[1].split('\n## ', 1)[0]
    table = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip('|').split('|')]
        if len(cells) == 3 and re.fullmatch('[0-9\u2212]+', cells[0]):
            table[cells[0]] = cells[2].replace('`', '')
    return table


def js_heap():
    driver.execute_cdp_cmd('HeapProfiler.collectGarbage', {})
    metrics = driver.execute_cdp_cmd('Performance.getMetrics', {})['metrics']
    return {m['name']: m['value'] for m in metrics}['JSHeapUsedSize']


def module_state():
    return driver.execute_script('return Number(document.body.dataset.moduleMemory)')


def watch_announcements():
    """Records each text a live region of the page speaks from now on."""
    driver.execute_script('''
        window.test_spoken = [];
        const live = '[role=status], [role=alert], [role=log], [aria-live]:not([aria-live=off])';
        for (const region of document.querySelectorAll(live))
            region.test_last = region.textContent.trim();
        new MutationObserver(() => {
            for (const region of document.querySelectorAll(live)) {
                const text = region.textContent.trim();
                if (text && text !== region.test_last)
                    window.test_spoken.push(text);
                region.test_last = text;
            }
        }).observe(document.body, { subtree: true, childList: true, characterData: true });''')


def announcements():
    return driver.execute_script('return window.test_spoken')


def watch_zip_progress():
    """Records each percentage the zip's progress shows from now on."""
    driver.execute_script('''
        window.test_zip_percents = [];
        const percent = document.getElementById("zip-percent");
        new MutationObserver(() => window.test_zip_percents.push(percent.textContent))
            .observe(percent, { childList: true, characterData: true, subtree: true });''')


# --- the checks -------------------------------------------------------------

expected = {}  # name -> (code, lines, bytes) of the native tool


def check_files_converted_like_native():
    """Chosen files: each converted one downloads under SOURCE's own name
    with the native DEST's bytes; each broken one shows the native lines and
    code and offers nothing."""
    clear_list()
    paths = [os.path.join(work, 'chosen', n) for n, _ in CONVERTIBLE + BROKEN]
    for (name, _), path in zip(CONVERTIBLE + BROKEN, paths):
        expected[name] = native(path, os.path.join(work, 'native-' + name))
    pick(paths)
    wait_idle()
    shown = {r['file']: r for r in rows()}
    assert sorted(shown) == sorted(n for n, _ in CONVERTIBLE + BROKEN), shown.keys()
    for name, data in CONVERTIBLE:
        code, _, out = expected[name]
        assert code == 0, (name, code)
        row = shown[name]
        assert row['state'] == 'converted', row
        assert row['download'] == name, row
        saved = 100 * (len(data) - len(out)) / len(data)
        assert row['saved'] == '%.1f %%' % saved, (row, saved)
        driver.find_element(By.CSS_SELECTOR, 'a[download="%s"]' % name).click()
        assert downloaded(name) == out, name
    for name, _ in BROKEN:
        code, lines, _ = expected[name]
        assert code < 0, (name, code)
        row = shown[name]
        assert row['state'] == 'failed' and row['download'] is None, row
        assert row['lines'] == lines, (name, row['lines'], lines)
        assert row['code'].startswith('code %s: ' % code_text(code)), (row['code'], code)
    # One byte saved for each repeated status, none in a file in running
    # status already.
    assert expected['already running.MID'][2] == dict(CONVERTIBLE)['already running.MID']


def check_zip_of_200_files_and_memory():
    """200 files at once: the zip holds each under its name with the native
    bytes; the module's memory and the page's heap after the 200th file are
    what they were after the 10th."""
    clear_list()
    folder = os.path.join(work, 'two hundred')
    files = [('song %03d.mid' % i, smf(i % 2, [channel_events(50 + i * 7 % 400, seed=i)] * (1 + i % 2)))
             for i in range(200)]
    paths = write_files(folder, files)
    watch_announcements()
    begin = time.time()
    pick(paths[:10])
    wait_idle()
    module_10, heap_10 = module_state(), js_heap()
    pick(paths[10:])
    wait_idle(300)
    seconds = time.time() - begin
    module_200, heap_200 = module_state(), js_heap()
    states = [r['state'] for r in rows()]
    assert states == ['converted'] * 200, set(states)
    # One progress line for both batches; the live region spoke once for
    # each batch (and every 20 s of a long one), not once per file.
    line = driver.find_element(By.ID, 'progress-text').text
    assert line.startswith('200 of 200 files, '), line
    spoken = announcements()
    assert spoken[-1] == 'Done: 200 converted.' and len(spoken) <= 2 + seconds // 20, (spoken, seconds)
    watch_zip_progress()
    archive, names = download_all(keyboard=True)
    percents = driver.execute_script('return window.test_zip_percents')
    numbers = [int(p.rstrip(' %')) for p in percents]
    assert numbers == sorted(numbers) and numbers[0] == 0 and numbers[-1] == 100, percents
    assert any(0 < n < 100 for n in numbers), percents
    assert driver.execute_script('return document.activeElement.id') == 'download-all'
    assert announcements()[len(spoken):] == ['kestrove.zip is ready: 200 files, %s.'
                                             % driver.find_element(By.ID, 'zip-size').text]
    assert sorted(names) == sorted(n for n, _ in files), names[:5]
    for (name, _), path in zip(files, paths):
        code, _, out = native(path, os.path.join(work, 'native.mid'))
        assert code == 0 and archive.read(name) == out, name
    assert module_200 == module_10, (module_10, module_200)
    # The page holds 190 more results, as blobs outside its heap.
    assert abs(heap_200 - heap_10) < 2 * 1024 * 1024, (heap_10, heap_200)
    print('  module memory %d bytes after 10 files and after 200; page heap %.1f MiB → %.1f MiB;'
          ' %d announcements for 200 files in %.1f s; zip progress shown %d times'
          % (module_10, heap_10 / 2**20, heap_200 / 2**20, len(spoken), seconds, len(percents)))


FOLDER = [
    ('collection/a.mid', smf(0, [channel_events(80)])),
    ('collection/notes.txt', b'not a MIDI file\n'),
    ('collection/cover.png', b'\x89PNG\r\n\x1a\n'),
    ('collection/sub/b.midi', smf(1, [channel_events(90, seed=3)] * 3)),
    ('collection/sub/deeper/c.MID', SCALE),
    ('collection/sub/cut.mid', SCALE[:60]),
]


def check_folder():
    """A folder through the folder picker: each MIDI file below it
    converted under its folder path, the others listed as skipped, the zip
    with the same paths and without the broken file."""
    clear_list()
    folder = os.path.join(work, 'picked folder')
    write_files(folder, FOLDER)
    pick([os.path.join(folder, 'collection')], 'pick-folder')
    wait_idle()
    shown = {r['file']: r for r in rows()}
    assert sorted(shown) == sorted(n for n, _ in FOLDER), sorted(shown)
    archive, names = download_all()
    converted = []
    for name, data in FOLDER:
        row = shown[name]
        if not re.search(r'\.(mid|midi)$', name, re.I):
            assert row['state'] == 'skipped' and 'skipped' in row['result'], row
            continue
        code, lines, out = native(os.path.join(folder, name), os.path.join(work, 'native.mid'))
        if code:
            assert row['state'] == 'failed' and row['lines'] == lines, row
            continue
        assert row['state'] == 'converted' and row['download'] == os.path.basename(name), row
        assert archive.read(name) == out, name
        converted.append(name)
    assert sorted(names) == sorted(converted), names


def drop_files(paths):
    """A drop event as the browser sends one (engine_drop, below)."""
    engine_drop(Selenium(driver, 'Chromium'), paths)


def check_drop():
    """Files dropped on the page arrive like chosen files."""
    clear_list()
    files = CONVERTIBLE[:2] + BROKEN[2:3]
    paths = write_files(os.path.join(work, 'dropped'), files)
    drop_files(paths)
    wait_idle()
    shown = {r['file']: r for r in rows()}
    assert sorted(shown) == sorted(n for n, _ in files), shown
    for name, _ in files:
        code, lines, out = expected[name]
        if code:
            assert shown[name]['state'] == 'failed' and shown[name]['lines'] == lines
        else:
            assert shown[name]['download'] == name
            driver.find_element(By.CSS_SELECTOR, 'a[download="%s"]' % name).click()
            assert downloaded(name) == out, name


def real_drag(paths):
    """Drags files and folders from disk onto the drop zone, as the
    browser's own input does (not a DragEvent made by a script)."""
    x, y = driver.execute_script('''
        const box = document.getElementById("drop-zone").getBoundingClientRect();
        return [box.left + box.width / 2, box.top + box.height / 2];''')
    data = {'items': [], 'files': paths, 'dragOperationsMask': 1}
    for kind in ('dragEnter', 'dragOver', 'drop'):
        driver.execute_cdp_cmd('Input.dispatchDragEvent', {'type': kind, 'x': x, 'y': y, 'data': data})


# How a dropped folder is read: through the file system handles Chromium
# gives, and with those taken away, through the older entries, which
# Chromium refuses on a page opened from disk.
DRAG_CASES = [
    ('handles', None),
    ('entries only', 'delete DataTransferItem.prototype.getAsFileSystemHandle'),
]


def check_real_drag():
    """A folder dragged from disk with a file beside it: every MIDI file of
    the folder converted under its folder path as native, the others
    skipped, the file beside it converted.  Where the browser will not read
    the folder, its row says so and names the folder picker, and the file
    beside it still converts."""
    top = os.path.join(work, 'dragged')
    write_files(top, FOLDER + [('beside.mid', SCALE)])
    expected_beside = native(os.path.join(top, 'beside.mid'), os.path.join(work, 'native.mid'))[2]
    for case, script in DRAG_CASES:
        load_page()
        if script:
            driver.execute_script(script)
        real_drag([os.path.join(top, 'collection'), os.path.join(top, 'beside.mid')])
        WebDriverWait(driver, 30).until(lambda d: rows() and d.execute_script(
            'return document.body.dataset.pending === "0"'))
        shown = {r['file']: r for r in rows()}
        assert shown['beside.mid']['state'] == 'converted', (case, shown)
        if script:
            folder = shown.get('collection/')
            assert folder and folder['state'] == 'unreadable', (case, shown)
            assert '"Choose a folder"' in folder['result'] and len(shown) == 2, (case, folder)
            print('  %s: %s' % (case, folder['result']))
            continue
        assert sorted(shown) == sorted([n for n, _ in FOLDER] + ['beside.mid']), (case, sorted(shown))
        archive, names = download_all()
        assert archive.read('beside.mid') == expected_beside, case
        for name, _ in FOLDER:
            code, lines, out = native(os.path.join(top, name), os.path.join(work, 'native.mid'))
            if not re.search(r'\.(mid|midi)$', name, re.I):
                assert shown[name]['state'] == 'skipped', (case, shown[name])
            elif code:
                assert shown[name]['lines'] == lines and name not in names, (case, shown[name])
            else:
                assert archive.read(name) == out, (case, name)
        clear_list()


# Files chosen one by one, whatever their names: names a browser may change
# or refuse on saving a download, and names equal up to letter case, which
# the row links save into one Downloads folder and the zip into one
# folder; the note each row gets (None: none).  Each converts.
WINDOWS, DOT, LONG = 'Windows cannot hold this name', 'may drop the leading dot', 'A long name'
NAME_CASES = [
    ('plain', 'plain.mid', None),
    ('windows_forbidden_quote', 'say "hi".mid', WINDOWS),
    ('windows_forbidden_colon', 'a:b.mid', WINDOWS),
    ('leading_dot', '.hidden.mid', DOT),
    ('leading_space', ' leading space.mid', WINDOWS),
    ('trailing_dot', 'trailing dot.mid.', WINDOWS),
    ('trailing_space', 'trailing space.mid ', WINDOWS),
    ('windows_device', 'CON.mid', WINDOWS),
    ('windows_device_lower_case', 'com1.mid', WINDOWS),
    ('utf8_240_bytes', '\u00e9' * 118 + '.mid', LONG),
    ('utf8_239_bytes', '\u00e9' * 117 + 'x.mid', None),
    ('case_upper', 'Case.mid', 'In Downloads, the same name as "case.mid"'),
    ('case_lower', 'case.mid', 'In Downloads, the same name as "Case.mid"'),
    ('case_x_lower', 'x.mid', 'In Downloads, the same name as "X.mid"'),
    ('case_x_upper', 'X.mid', 'In Downloads, the same name as "x.mid"'),
    ('numbered_like_a_twin', 'x (2).mid', None),
]
# The names of the zip that are not the file's own, each noted in its row:
# a second name in other letter case gets the first number no file has.
ZIP_RENAMED = {'case.mid': 'case (2).mid', 'X.mid': 'X (3).mid'}

# What the page shows of a row's notes and of the notes under the table.
NOTES_JS = '''
    return [Array.from(document.querySelectorAll("#legend dt"), (t) => [t.textContent, t.nextElementSibling.textContent]),
            !document.getElementById("legend").hidden];'''


def check_names():
    """Each row of a file chosen one by one says whether a browser may
    change its name on saving and which other rows' links save a file of
    the same name, up to letter case, into Downloads; the zip holds the
    exact names, but for a case twin's, which gets a number that no file's
    own name has, as its row says.  Each row points to a note said once
    under the table."""
    clear_list()
    folder = os.path.join(work, 'names')
    paths = write_files(folder, [(name, SCALE) for _, name, _ in NAME_CASES])
    out = native(paths[0], os.path.join(work, 'native.mid'))[2]
    pick_exact(paths)
    wait_idle()
    shown = {r['file']: r for r in rows()}
    archive, names = download_all()
    legend, legend_shown = driver.execute_script(NOTES_JS)
    legend = dict(legend)
    assert legend_shown and sorted(legend) == ['Note %d' % n for n in range(1, 6)], legend
    for case, name, note in NAME_CASES:
        row = shown[name]
        assert row['state'] == 'converted' and row['download'] == name, (case, row)
        assert (note is None and row['note'] is None) or (note and note in (row['note'] or '')), (case, row)
        renamed = ZIP_RENAMED.get(name)
        assert (renamed is None) == ('In the zip' not in (row['note'] or '')), (case, row)
        assert renamed is None or 'In the zip it is "%s"' % renamed in row['note'], (case, row)
        # Short: a pointer to the note, not the note.
        for number in re.findall(r'\(note (\d)\)', row['note'] or ''):
            assert legend['Note ' + number] not in row['note'], (case, row)
        assert row['note'] is None or len(row['note']) < 160, (case, row)
    assert 'drop the dot' in ' '.join(legend.values()), legend
    assert sorted(names) == sorted(ZIP_RENAMED.get(n, n) for _, n, _ in NAME_CASES), names
    assert all(archive.read(n) == out for n in names)


# A folder's files: those kestrove-folder takes as MIDI files convert (the
# rule from the module), the others are skipped; the notes on names in one
# Downloads folder (equal names too) and in one folder of the zip, not on
# names in different folders of the zip.
FOLDER_NAMES = [
    ('a folder with a long name/and-another-one-below-it/sub-song-name-without-spaces.mid', 'converted', [], []),
    ('Song.mid', 'converted', ['In Downloads, the same name as "names/sub/Song.mid" and 1 other'], ['In the zip']),
    ('sub/Song.mid', 'converted', ['In Downloads, the same name as "names/Song.mid" and 1 other'], ['In the zip']),
    ('sub/song.mid', 'converted', ['In Downloads', 'In the zip it is "names/sub/song (2).mid"'], []),
    ('other.MIDI', 'converted', [], ['In Downloads', 'In the zip']),
    ('.hidden.kar', 'converted', [DOT], [WINDOWS]),
    ('dot.mid.', 'skipped', [], []),
    ('trail.mid ', 'skipped', [], []),
    ('song.mid.txt', 'skipped', [], []),
    ('x.smf', 'converted', [], ['In Downloads']),
]


def check_folder_names():
    clear_list()
    top = os.path.join(work, 'folder names')
    write_files(os.path.join(top, 'names'), [(n, SCALE) for n, _, _, _ in FOLDER_NAMES])
    pick([os.path.join(top, 'names')], 'pick-folder')
    wait_idle()
    shown = {r['file']: r for r in rows()}
    for name, state, present, absent in FOLDER_NAMES:
        row = shown['names/' + name]
        note = row['note'] or ''
        assert row['state'] == state, (name, row)
        assert all(p in note for p in present) and not any(a in note for a in absent), (name, row)
    _, names = download_all()
    assert 'names/sub/song (2).mid' in names and 'names/Song.mid' in names, names
    # Paths wrap after a "/" or at a space, never inside a word, at 320 px.
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                           {'width': 320, 'height': 700, 'deviceScaleFactor': 1, 'mobile': True})
    try:
        cells = driver.execute_script(LAYOUT_JS)
    finally:
        driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
    assert len(cells) == len(FOLDER_NAMES) and all(c['broken'] == [] for c in cells), cells


def check_too_large():
    """A file above the page's limit gets a plain message naming the
    command-line tool, and the file after it still converts."""
    clear_list()
    big = os.path.join(work, 'huge.mid')
    with open(big, 'wb') as f:
        f.write(SCALE[:14])
        f.truncate(SIZE_LIMIT + 1)  # sparse: costs no disk space
    small = os.path.join(work, 'chosen', 'scale.mid')
    pick([big, small])
    wait_idle()
    huge, after = rows()
    assert huge['state'] == 'too-large' and huge['download'] is None, huge
    assert 'command-line tool kestrove' in huge['result'] and '512.0 MiB' in huge['result'], huge
    assert after['state'] == 'converted', after
    os.remove(big)


def check_changed_after_chosen():
    """A file changed on disk after it was chosen, which the browser will
    not read: a plain message, no download, and the next file converts.
    The changed file waits behind a large one, so that it is changed
    before the worker comes to read it."""
    clear_list()
    folder = os.path.join(work, 'changed')
    names = ['large.mid', 'changing.mid', 'scale.mid']
    paths = write_files(folder, [('large.mid', dict(CONVERTIBLE)['large.mid'] * 4),
                                 ('changing.mid', SCALE), ('scale.mid', SCALE)])
    pick(paths)
    with open(paths[1], 'ab') as f:
        f.write(b'\0')
    os.utime(paths[1], (time.time() + 10, time.time() + 10))
    wait_idle()
    shown = {r['file']: r for r in rows()}
    assert [shown[n]['state'] for n in names] == ['converted', 'unreadable', 'converted'], shown
    assert shown['changing.mid']['download'] is None and 'could not read' in shown['changing.mid']['result']


def check_meanings_match_readme():
    """The page's table of codes says what the README's says."""
    page = dict(driver.execute_script('''
        return Array.from(document.querySelectorAll("#codes tbody tr"),
                          (row) => [row.cells[0].textContent, row.cells[1].textContent]);'''))
    readme = readme_meanings()
    assert len(readme) == 23, readme
    assert page == readme, {k: (page.get(k), readme.get(k)) for k in set(page) | set(readme)
                            if page.get(k) != readme.get(k)}


def check_policy_forbids_connections():
    """The page's Content-Security-Policy refuses a connection anywhere."""
    policy = driver.execute_script(
        'return document.querySelector("meta[http-equiv=Content-Security-Policy]").content')
    assert "default-src 'none'" in policy and 'connect-src' not in policy, policy
    result = driver.execute_async_script('''
        const done = arguments[arguments.length - 1];
        let violated = null;
        document.addEventListener("securitypolicyviolation",
                                  (e) => { violated = e.violatedDirective; }, { once: true });
        fetch("http://127.0.0.1:9/").then(() => done("fetched"),
            () => setTimeout(() => done(violated), 100));''')
    assert result == 'connect-src', result


def check_keyboard_phone_and_dark():
    """Every control has a label and is reached with Tab; at phone width the
    page needs no sideways scrolling; dark mode changes the colours."""
    load_page()
    unlabeled = driver.execute_script('''
        return Array.from(document.querySelectorAll("input, button"))
            .filter((c) => !c.hidden && !(c.labels && c.labels.length) && !c.textContent.trim()).map((c) => c.id);''')
    assert unlabeled == [], unlabeled
    # No table before the first file.
    assert not driver.find_element(By.ID, 'results').is_displayed()
    reached = []
    for _ in range(3):
        ActionChains(driver).send_keys(Keys.TAB).perform()
        reached.append(driver.execute_script('return document.activeElement.id || document.activeElement.tagName'))
    assert reached[:2] == ['drop-area', 'choose-folder'], reached
    # The drop area opens the file picker by Enter, Space or a click, the
    # folder's control the folder picker (each picker's opening recorded
    # instead).
    driver.execute_script('''
        window.test_opened = [];
        for (const id of ["pick-files", "pick-folder"])
            document.getElementById(id).click = () => window.test_opened.push(id);
        document.getElementById("drop-area").focus();''')
    ActionChains(driver).send_keys(Keys.ENTER).send_keys(Keys.SPACE).perform()
    driver.find_element(By.ID, 'drop-area').click()
    driver.find_element(By.ID, 'choose-folder').click()
    opened = driver.execute_script('return window.test_opened')
    assert opened == ['pick-files'] * 3 + ['pick-folder'], opened
    load_page()
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                           {'width': 360, 'height': 740, 'deviceScaleFactor': 2, 'mobile': True})
    try:
        pick([os.path.join(work, 'chosen', n) for n, _ in CONVERTIBLE[:3] + BROKEN[:1]])
        wait_idle()
        width = driver.execute_script('return [document.documentElement.scrollWidth, window.innerWidth]')
        assert width[0] <= width[1], width
    finally:
        driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
    background = 'return getComputedStyle(document.body).backgroundColor'
    light = driver.execute_script(background)
    driver.execute_cdp_cmd('Emulation.setEmulatedMedia',
                           {'features': [{'name': 'prefers-color-scheme', 'value': 'dark'}]})
    dark = driver.execute_script(background)
    driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': []})
    assert light == 'rgb(255, 255, 255)' and dark != light, (light, dark)


def axe_violations():
    """axe-core's violations of WCAG 2.2 A and AA on the page as it is:
    rule, and the elements that break it (and a check that it ran rules
    that passed)."""
    if not driver.execute_script('return typeof axe !== "undefined"'):
        with gzip.open(AXE, 'rt', encoding='utf-8') as f:
            driver.execute_script(f.read())
    found = driver.execute_async_script('''
        const done = arguments[arguments.length - 1];
        axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"] } })
            .then((r) => done([r.passes.length, r.violations.map((v) => [v.id, v.nodes.map((n) => n.target.join(" "))])]),
                  (e) => done([0, [["axe failed", [String(e)]]]]));''')
    passed, violations = found
    assert passed > 10, found
    return violations


# The WCAG 2.1 contrast ratio of two colours as getComputedStyle gives them.
CONTRAST_JS = '''
    const channels = (colour) => colour.match(/[\\d.]+/g).map(Number);
    const luminance = (colour) => {
        const [r, g, b] = channels(colour).slice(0, 3).map((c) => {
            c /= 255;
            return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const contrast = (a, b) => {
        const [dark, light] = [luminance(a), luminance(b)].sort((x, y) => x - y);
        return (light + 0.05) / (dark + 0.05);
    };
    // What is behind an element: the first background that is not clear.
    const behind = (node) => {
        for (; node; node = node.parentElement) {
            const colour = getComputedStyle(node).backgroundColor;
            if (channels(colour)[3] !== 0)
                return colour;
        }
        return getComputedStyle(document.documentElement).backgroundColor;
    };
'''


def focus_rings():
    """Each control that Tab reaches: its focus ring's width and contrast
    with what is around it (the ring is drawn outside the control)."""
    driver.execute_script('document.activeElement.blur(); window.scrollTo(0, 0)')
    rings = []
    for _ in range(40):
        ActionChains(driver).send_keys(Keys.TAB).perform()
        ring = driver.execute_script(CONTRAST_JS + '''
            const node = document.activeElement;
            const style = getComputedStyle(node);
            return [node.id || node.tagName + ":" + node.textContent.slice(0, 20), style.outlineStyle,
                    parseFloat(style.outlineWidth), contrast(style.outlineColor, behind(node.parentElement))];''')
        if ring[0].startswith('BODY') or rings and ring[0] == rings[0][0]:
            break
        rings.append(ring)
    return rings


def disabled_looks():
    """Each button's text contrast with its own background, and that
    background, now."""
    return driver.execute_script(CONTRAST_JS + '''
        return Array.from(document.querySelectorAll("button"), (b) => {
            const style = getComputedStyle(b);
            return [b.id, b.getAttribute("aria-disabled"), contrast(style.color, behind(b)), behind(b),
                    style.borderTopStyle];
        });''')


def accessible_names(roles):
    """The role and accessible name of each element of those roles, as the
    browser gives them to a screen reader."""
    tree = driver.execute_cdp_cmd('Accessibility.getFullAXTree', {})['nodes']
    return [(n['role']['value'], n.get('name', {}).get('value', '')) for n in tree
            if not n.get('ignored') and n.get('role', {}).get('value') in roles]


def set_scheme(scheme):
    driver.execute_cdp_cmd('Emulation.setEmulatedMedia',
                           {'features': [{'name': 'prefers-color-scheme', 'value': scheme}]})


def check_accessibility():
    """No axe-core violation at WCAG 2.2 A and AA, light and dark, before
    and after converting files with broken ones and a noted name among
    them; names for the progress bar and the tables; focus rings of 3:1
    or more on every control in both; buttons that cannot be used look so
    (another background, a dashed border) and stay readable."""
    problems = []
    # A name with its note among them.
    noted = write_files(os.path.join(work, 'audited'), [('a:b.mid', SCALE)])
    try:
        for scheme in ('light', 'dark'):
            load_page()
            set_scheme(scheme)
            driver.execute_script('document.querySelectorAll("details").forEach((d) => { d.open = true; })')
            problems += [(scheme, 'empty', v) for v in axe_violations()]
            idle = {b[0]: b for b in disabled_looks()}
            pick([os.path.join(work, 'chosen', n) for n, _ in CONVERTIBLE[:3] + BROKEN[:3]] + noted)
            wait_idle()
            problems += [(scheme, 'converted', v) for v in axe_violations()]
            usable = {b[0]: b for b in disabled_looks()}
            named = accessible_names(('progressbar', 'table'))
            if len(named) < 3 or not all(name for _, name in named):
                problems.append((scheme, 'names', named))
            for button in ('download-all', 'clear'):
                off, on = idle[button], usable[button]
                if not (off[1] == 'true' and on[1] == 'false' and off[2] >= 3 and off[3] != on[3]
                        and off[4] == 'dashed' and on[4] == 'solid'):
                    problems.append((scheme, 'disabled look', off, on))
            rings = focus_rings()
            problems += [(scheme, 'focus ring', r) for r in rings
                         if r[1] == 'none' or r[2] < 2 or r[3] < 3]
            assert len(rings) >= 8, rings
            print('  %s: %d controls, focus rings %.2f:1 at least' % (scheme, len(rings), min(r[3] for r in rings)))
    finally:
        driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {'features': []})
    assert problems == [], problems


# --- the same rows in each engine -------------------------------------------
#
# Chromium and WebKitGTK through selenium, Firefox through its WebDriver
# BiDi (firefox.py): each as an object with get(url), run(body, *args) (a
# JS function's body: its value, or what its promise gives, through JSON),
# set_files(input_id, paths), set_viewport(width, height) and quit().
# Files are chosen through the file inputs; results are read from the
# Blobs behind the page's links, inside the page, since neither WebKit's
# WebDriver nor Firefox's BiDi here saves a download.

class Selenium:
    def __init__(self, driver, name):
        self.driver, self.name = driver, name

    def get(self, url):
        self.driver.get(url)

    def run(self, body, *args):
        reply = json.loads(self.driver.execute_async_script('''
            const args = Array.prototype.slice.call(arguments, 0, -1), done = arguments[arguments.length - 1];
            Promise.resolve().then(() => (async function () {''' + body + '''}).apply(null, args)).then(
                (value) => done(JSON.stringify(value === undefined ? null : value)),
                (error) => done(JSON.stringify({ test_error: String(error) })));''', *args))
        if isinstance(reply, dict) and 'test_error' in reply:
            raise RuntimeError('in %s: %s' % (self.name, reply['test_error']))
        return reply

    def set_files(self, input_id, paths):
        self.driver.find_element(By.ID, input_id).send_keys('\n'.join(paths))

    def set_viewport(self, width, height):
        """Chromium's through DevTools; WebKitGTK's window, whose browser
        makes it no narrower than it can (447 px here)."""
        if self.name != 'Chromium':
            if width is None:
                self.driver.set_window_size(*self.window)
            else:
                self.window = getattr(self, 'window', None) or tuple(self.driver.get_window_size().values())
                self.driver.set_window_size(width, height)
        elif width is None:
            self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
        else:
            self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
                'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': True})

    def quit(self):
        self.driver.quit()


def start_webkit(dark=False):
    """WebKitGTK's MiniBrowser; dark: with GTK's dark theme, which its
    pages are told as the colour scheme."""
    options = webdriver.WebKitGTKOptions()
    options.binary_location = WEBKIT_BROWSER
    options.add_argument('--automation')
    theme = os.environ.get('GTK_THEME')
    if dark:
        os.environ['GTK_THEME'] = 'Adwaita:dark'
    try:
        webkit = webdriver.WebKitGTK(executable_path='/usr/bin/WebKitWebDriver', options=options)
    finally:
        if theme is None:
            os.environ.pop('GTK_THEME', None)
        else:
            os.environ['GTK_THEME'] = theme
    webkit.set_script_timeout(300)
    return Selenium(webkit, 'WebKitGTK')


# The second Firefox (for the font size: it starts, opens the page and
# converts a file) runs under strace, where there is one, which records
# every connection it makes: none may leave this machine.  The first runs
# without: under strace, even filtering in the kernel, Firefox took 4.7
# times as long over 2,500 files.
FIREFOX_TRACE = os.path.join(work, 'firefox.strace')


def start_firefox(traced=False, **options):
    command = ['strace', '-f', '--seccomp-bpf', '-qq', '-e', 'trace=connect', '-o', FIREFOX_TRACE]
    return firefox.Firefox(work, command=command if traced and shutil.which('strace') else (), **options)


def wait_page(engine, test, timeout=120):
    end = time.time() + timeout
    while not engine.run(test):
        if time.time() > end:
            raise AssertionError('timed out waiting in %s for: %s' % (getattr(engine, 'name', 'Firefox'), test))
        time.sleep(0.1)


def open_page(engine, page=PAGE):
    engine.get('file://' + page)
    wait_page(engine, 'return document.body.dataset.moduleMemory !== undefined || !document.getElementById("notice").hidden', 30)


ROWS_READY = 'return document.body.dataset.pending === "0" && document.querySelectorAll("#results tbody tr").length >= arguments[0]'

# Each Blob the page makes a URL for, kept where the test can read it.
KEEP_BLOBS = '''
    window.test_blobs = new Map();
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => { const url = make.call(URL, blob); window.test_blobs.set(url, blob); return url; };'''

# The bytes of the Blob behind a URL the page made, in base64.
BLOB_JS = '''
    const bytes = new Uint8Array(await window.test_blobs.get(url).arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);'''


def engine_main_path(engine):
    """Files chosen convert to the native bytes (the Blob behind each link),
    broken ones show the native lines and code and offer nothing, and
    "Download all" makes the zip of the native bytes."""
    files = CONVERTIBLE + BROKEN
    paths = [os.path.join(work, 'chosen', n) for n, _ in files]
    open_page(engine)
    engine.run(KEEP_BLOBS)
    engine.set_files('pick-files', paths)
    wait_page(engine, ROWS_READY.replace('arguments[0]', str(len(files))))
    shown = {r['file']: r for r in engine.run(ROWS_JS)}
    saved = dict(engine.run('return Promise.all(Array.from(document.querySelectorAll("#results a[download]"), '
                            'async (link) => { const url = link.href; return [link.getAttribute("download"), '
                            'await (async () => {' + BLOB_JS + '})()]; }))'))
    outputs = {}
    for (name, _), path in zip(files, paths):
        code, lines, out = native(path, os.path.join(work, 'native.mid'))
        row = shown[name]
        if code:
            assert row['state'] == 'failed' and row['download'] is None and name not in saved, row
            assert row['lines'] == lines and row['code'].startswith('code %s: ' % code_text(code)), row
        else:
            assert row['state'] == 'converted' and base64.b64decode(saved[name]) == out, (name, row)
            outputs[name] = out
    engine.run('document.getElementById("download-all").click()')
    wait_page(engine, 'return !document.getElementById("zip-ready").hidden')
    archive = zipfile.ZipFile(io.BytesIO(base64.b64decode(engine.run(
        'const url = document.getElementById("zip-link").href;' + BLOB_JS))))
    assert sorted(archive.namelist()) == sorted(outputs), archive.namelist()
    assert all(archive.read(name) == out for name, out in outputs.items())
    offers = engine.run('''
        return [typeof DataTransferItem !== "undefined" && "getAsFileSystemHandle" in DataTransferItem.prototype,
                typeof DataTransferItem !== "undefined" && "webkitGetAsEntry" in DataTransferItem.prototype,
                navigator.userAgent];''')
    print('  getAsFileSystemHandle %s, webkitGetAsEntry %s; %s' % tuple(offers))


# A few thousand tiny files at once: every row converts.  (The time per
# file is bench/page_lists.py's.)
MANY = 2500


def engine_many_files(engine):
    folder = os.path.join(work, 'many')
    tiny = smf(0, [channel_events(3)])
    paths = write_files(folder, [('%04d.mid' % i, tiny) for i in range(MANY)])
    open_page(engine)
    begin = time.time()
    engine.set_files('pick-files', paths)
    wait_page(engine, ROWS_READY.replace('arguments[0]', str(MANY)), 600)
    states = engine.run('return Array.from(document.querySelectorAll("#results tbody tr"), (r) => r.dataset.state)')
    assert states == ['converted'] * MANY, collections.Counter(states)
    line = engine.run('return document.getElementById("progress-text").textContent')
    assert line.startswith('%s of %s files, ' % (format(MANY, ','), format(MANY, ','))), line
    print('  %d files in %.1f s' % (MANY, time.time() - begin))


def engine_stop(engine):
    """Stop while files convert: those done stay, the others leave the list,
    and a file given after converts."""
    given = 500
    paths = [os.path.join(work, 'many', '%04d.mid' % i) for i in range(given)]
    open_page(engine)
    engine.set_files('pick-files', paths)
    wait_page(engine, 'return document.querySelectorAll("#results tr[data-state=converted]").length > 0')
    engine.run('document.getElementById("stop").click()')
    after_stop = engine.run(ROWS_JS)
    assert 0 < len(after_stop) < given and {r['state'] for r in after_stop} == {'converted'}, len(after_stop)
    message = engine.run('return document.getElementById("message").textContent')
    assert message.startswith('Stopped: %d files' % (given - len(after_stop))), message
    engine.set_files('pick-files', [os.path.join(work, 'chosen', 'scale.mid')])
    wait_page(engine, ROWS_READY.replace('arguments[0]', str(len(after_stop) + 1)))
    last = engine.run(ROWS_JS)[-1]
    assert last['file'] == 'scale.mid' and last['state'] == 'converted', last
    print('  stopped after %d of %d files' % (len(after_stop), given))


# A drop of files on the drop area, as the browser sends one, carrying files
# chosen through an input of the test's own.
DROP_JS = '''
    const input = document.getElementById("test-drop-source");
    const transfer = new DataTransfer();
    for (const file of input.files) transfer.items.add(file);
    input.remove();
    const zone = document.getElementById("drop-zone");
    for (const type of ["dragenter", "dragover", "drop"])
        zone.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));'''


def engine_drop(engine, paths):
    engine.run('''
        const input = document.createElement("input");
        input.type = "file"; input.multiple = true; input.id = "test-drop-source";
        document.body.append(input);''')
    engine.set_files('test-drop-source', paths)
    engine.run(DROP_JS)


def engine_module_cannot_start(engine):
    """A copy of the page whose policy lacks 'wasm-unsafe-eval', as in a
    browser that does not know it: the page says in one plain sentence
    what to do, with the browser's own words under "Details", and its
    pickers cannot be used; each file dropped fails with a plain line and
    fills none of the bar, and Clear empties the list."""
    with open(PAGE, encoding='utf-8') as f:
        html = f.read()
    assert html.count(" 'wasm-unsafe-eval'") == 1
    copy = os.path.join(work, 'no-wasm.html')
    with open(copy, 'w', encoding='utf-8') as f:
        f.write(html.replace(" 'wasm-unsafe-eval'", ''))
    open_page(engine, copy)
    wait_page(engine, 'return !document.getElementById("notice").hidden', 30)
    sentence, details, disabled = engine.run('''
        return [document.getElementById("notice-text").textContent, document.getElementById("notice-details").textContent,
                ["drop-area", "choose-folder"].map((id) => document.getElementById(id).disabled)];''')
    assert sentence.startswith('kestrove could not start in this browser') and sentence.count('.') == 1, sentence
    assert 'another browser' in sentence and 'command-line tool kestrove' in sentence, sentence
    assert details.startswith('The browser said: ') and len(details) > len('The browser said: ') + 10, details
    assert disabled == [True, True], disabled
    engine_drop(engine, [os.path.join(work, 'chosen', n) for n in ('scale.mid', 'empty.mid')])
    wait_page(engine, ROWS_READY.replace('arguments[0]', '2'))
    shown = engine.run(ROWS_JS)
    assert [r['state'] for r in shown] == ['fault', 'fault'], shown
    assert all(r['result'] == 'Not converted: kestrove could not start in this browser (see above).' for r in shown)
    assert engine.run('return document.getElementById("progress").value') == 0
    assert engine.run('return document.getElementById("clear").getAttribute("aria-disabled")') == 'false'
    engine.run('document.getElementById("clear").click()')
    assert engine.run(ROWS_JS) == []
    print('  ' + sentence + '  ' + details[:120])


# Names without "/" or spaces, and a name too long for any width: each on
# one line, never broken inside a word, the too long one cut with its
# whole name in its cell's title and text.
LAYOUT_NAMES = ['f00001.mid', 'a:b.mid', 'Song.mid', 'hyphen-and_under-score.mid', 'with spaces in its name.mid',
                'Z' * 150 + '.mid']
LAYOUT_JS = '''
    return Array.from(document.querySelectorAll("#results td.name"), (cell) => {
        const words = Array.from(cell.querySelectorAll(".w"));
        return { name: cell.title, text: cell.textContent,
                 // A word broken over lines has boxes at more than one height.
                 broken: words.filter((w) => new Set(Array.from(w.getClientRects(), (r) => Math.round(r.top))).size !== 1)
                              .map((w) => w.textContent),
                 lines: new Set(words.map((w) => Math.round(w.getBoundingClientRect().top))).size,
                 cut: cell.scrollWidth > cell.clientWidth + 1 };
    });'''


def engine_names_layout(engine):
    paths = write_files(os.path.join(work, 'layout'), [(n, SCALE) for n in LAYOUT_NAMES])
    open_page(engine)
    engine.set_files('pick-files', paths)
    wait_page(engine, ROWS_READY.replace('arguments[0]', str(len(paths))))
    widths = []
    try:
        for width in (1280, 320):
            engine.set_viewport(width, 800)
            time.sleep(0.3)
            widths.append(engine.run('return window.innerWidth'))
            cells = {c['name']: c for c in engine.run(LAYOUT_JS)}
            assert sorted(cells) == sorted(LAYOUT_NAMES), cells.keys()
            for name, cell in cells.items():
                assert cell['text'] == name and cell['broken'] == [], (width, cell)
                assert ' ' in name or cell['lines'] == 1, (width, cell)
                assert cell['cut'] == (len(name) > 100), (width, cell)
            assert engine.run('return document.documentElement.scrollWidth <= window.innerWidth'), width
    finally:
        engine.set_viewport(None, None)
    print('  at %s px wide' % ' and '.join(map(str, widths)))


# What text follows: the body, a label, a button and a heading, in px.
FONT_SIZES_JS = '''
    return ["p.lead", ".hint", "button", "h1", "#results td"].map((s) => parseFloat(getComputedStyle(document.querySelector(s)).fontSize));'''


def font_sizes(engine):
    open_page(engine)
    engine.set_files('pick-files', [os.path.join(work, 'chosen', 'scale.mid')])
    wait_page(engine, ROWS_READY.replace('arguments[0]', '1'))
    return engine.run(FONT_SIZES_JS)


# The sizes at the browser's default of 16 px, which the CSS alone sets,
# the same in every engine: Chromium's, measured first.
plain_font_sizes = []


def check_font_size_chromium():
    """At a default font size of 32 px the page's text doubles with its
    headings."""
    engine = Selenium(driver, 'Chromium')
    plain_font_sizes[:] = font_sizes(engine)
    driver.execute_cdp_cmd('Page.setFontSizes', {'fontSizes': {'standard': 32}})
    try:
        large = font_sizes(engine)
    finally:
        driver.execute_cdp_cmd('Page.setFontSizes', {'fontSizes': {'standard': 16}})
    assert plain_font_sizes and all(abs(b - 2 * a) < 0.01 for a, b in zip(plain_font_sizes, large)), \
        (plain_font_sizes, large)


def check_font_size_firefox():
    engine = start_firefox(traced=True, font_size=32)
    try:
        large = font_sizes(engine)
    finally:
        engine.quit()
    assert plain_font_sizes and all(abs(b - 2 * a) < 0.01 for a, b in zip(plain_font_sizes, large)), \
        (plain_font_sizes, large)


def engine_audit(engine):
    """axe-core at WCAG 2.2 A and AA, with files converted and failed."""
    open_page(engine)
    engine.run('document.querySelectorAll("details").forEach((d) => { d.open = true; })')
    engine.set_files('pick-files', [os.path.join(work, 'chosen', n) for n, _ in CONVERTIBLE[:3] + BROKEN[:3]])
    wait_page(engine, ROWS_READY.replace('arguments[0]', '6'))
    with gzip.open(AXE, 'rt', encoding='utf-8') as f:
        engine.run(f.read())
    passed, violations = engine.run('''
        const r = await axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"] } });
        return [r.passes.length, r.violations.map((v) => [v.id, v.nodes.map((n) => n.target.join(" "))])];''')
    assert passed > 10 and violations == [], (passed, violations)


def check_dark(start):
    """axe-core in a browser whose pages are told that the scheme is dark."""
    engine = start()
    try:
        open_page(engine)
        assert engine.run('return getComputedStyle(document.body).backgroundColor') != 'rgb(255, 255, 255)'
        engine_audit(engine)
    finally:
        engine.quit()


def check_firefox_no_connection():
    """Firefox, with the test's profile, connected to nothing but this
    machine's own sockets (strace's record of every connect of the second
    Firefox)."""
    if not shutil.which('strace'):
        print('  no strace: not checked')
        return
    with open(FIREFOX_TRACE) as f:
        trace = f.read()
    outside = [line for line in trace.splitlines() if 'sa_family=AF_INET' in line
               and '127.0.0.1' not in line and '::1' not in line]
    assert trace and outside == [], outside[:5]


ENGINE_ROWS = [
    ('main path: converted as native, errors shown, zip as native', engine_main_path),
    ('%d files at once: every row converted' % MANY, engine_many_files),
    ('Stop while converting: done files stay, the rest leave', engine_stop),
    ("policy without 'wasm-unsafe-eval': pickers off, one sentence, details, no bar", engine_module_cannot_start),
    ('names on one line, never broken in a word, cut when too long', engine_names_layout),
    ('axe-core: WCAG 2.2 A and AA', engine_audit),
]


# --- Chromium only: drags from disk, the narrowest screen ------------------

# A folder whose names Windows cannot hold, which Chromium leaves out of a
# drop without a word, beside names it keeps; the folder picker reads all
# but the link, which neither gives.
HIDDEN_NAMES = ['plain.mid', 'a:b.mid', 'what?.mid', 'star*.mid', 'less<.mid', 'pipe|.mid', 'say "hi".mid',
                ' leading space.mid', 'CON.mid', 'nul.mid', 'com1.mid', 'ctrl\x01.mid',
                'colon:folder/inner.mid', 'kept folder/inner.mid', 'kept folder/CON']


def check_drop_hidden_and_empty():
    """A folder dragged from disk: the page says how many files the browser
    gave of it and that a drop may leave out names Windows cannot hold,
    naming the folder picker, which gives them all.  Then, with a zip
    ready, an empty folder dragged in keeps the list and the zip and says
    once that it held no MIDI files."""
    top = os.path.join(work, 'hidden')
    write_files(os.path.join(top, 'names'), [(n, SCALE) for n in HIDDEN_NAMES])
    os.symlink('plain.mid', os.path.join(top, 'names', 'link.mid'))
    os.makedirs(os.path.join(top, 'empty'))
    load_page()
    real_drag([os.path.join(top, 'names')])
    WebDriverWait(driver, 30).until(lambda d: rows() and d.execute_script('return document.body.dataset.pending === "0"'))
    dropped = rows()
    message = driver.find_element(By.ID, 'message').text
    assert 'gave %d files' % len(dropped) in message and 'Windows cannot hold' in message, message
    assert '"Choose a folder"' in message and 'reads them all' in message, message
    names = sorted(r['file'] for r in dropped)
    clear_list()
    pick([os.path.join(top, 'names')], 'pick-folder')
    WebDriverWait(driver, 30).until(lambda d: rows() and d.execute_script('return document.body.dataset.pending === "0"'))
    picked = sorted(r['file'] for r in rows())
    assert set(names) <= set(picked) and len(picked) == len(HIDDEN_NAMES), (names, picked)
    print('  the drop gave %d of the %d files the folder picker gives; the page said: %s'
          % (len(names), len(picked), message))
    download_all()
    watch_announcements()
    before = rows()
    real_drag([os.path.join(top, 'empty')])
    WebDriverWait(driver, 30).until(lambda d: d.find_element(By.ID, 'message').text.startswith('The dropped folder "empty"'))
    time.sleep(0.5)
    assert rows() == before and driver.find_element(By.ID, 'zip-link').is_displayed()
    spoken = announcements()
    assert len(spoken) == 1 and 'The folder "empty" held no MIDI files.' in spoken[0], spoken


def check_focus_ring_at_320():
    """At 320 px wide, the focus ring of every row's download link is
    inside the table's scrolling frame, which would cut it off."""
    load_page()
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                           {'width': 320, 'height': 700, 'deviceScaleFactor': 1, 'mobile': True})
    try:
        paths = [os.path.join(work, 'chosen', n) for n, _ in CONVERTIBLE + BROKEN]
        pick(paths)
        wait_idle()
        driver.execute_script('document.activeElement.blur(); window.scrollTo(0, 0)')
        cut = []
        seen = set()
        for _ in range(40):
            ActionChains(driver).send_keys(Keys.TAB).perform()
            ring = driver.execute_script('''
                const node = document.activeElement;
                if (!node.closest("#results"))
                    return null;
                const style = getComputedStyle(node);
                const reach = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
                const box = node.getBoundingClientRect(), frame = node.closest(".table-frame").getBoundingClientRect();
                return [node.getAttribute("aria-label"), style.outlineStyle,
                        box.left - reach >= frame.left && box.right + reach <= frame.right &&
                        box.top - reach >= frame.top && box.bottom + reach <= frame.bottom];''')
            if ring is None:
                continue
            seen.add(ring[0])
            if ring[1] == 'none' or not ring[2]:
                cut.append(ring)
        assert len(seen) == len(CONVERTIBLE) and cut == [], (seen, cut)
    finally:
        driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})


def take_screenshot():
    """The page after a few files, one of them broken, for the README."""
    load_page()
    names = ['scale.mid', 'format 1, 48 tracks.mid', 'sysex and meta.mid', 'truncated.mid']
    pick([os.path.join(work, 'chosen', n) for n in names])
    wait_idle()
    driver.execute_script('document.activeElement.blur()')
    metrics = {'width': 1000, 'height': 800, 'deviceScaleFactor': 1, 'mobile': False}
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', metrics)
    try:
        metrics['height'] = driver.execute_script('return document.documentElement.scrollHeight')
        driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', metrics)
        driver.save_screenshot(SCREENSHOT)
    finally:
        driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})


def check_no_request():
    """In all of the above the browser requested nothing but the page from
    disk, its own blob: and data: URLs and its own start page, and reported
    no refused load but the one provoked above."""
    urls = set()
    for entry in driver.get_log('performance'):
        message = entry['message']
        if '"Network.requestWillBeSent"' in message:
            urls.add(re.search(r'"url":"([^"]*)"', message).group(1))
    # chrome: is the browser's own start page, shown before the first load.
    outside = [u for u in urls if not re.match(r'(file|blob|data|chrome):', u)]
    assert any(u == 'file://' + PAGE for u in urls), urls
    assert outside == [], outside
    refused = [e['message'] for e in driver.get_log('browser')
               if 'Content Security Policy' in e['message'] and '127.0.0.1:9' not in e['message']]
    assert refused == [], refused


checks = [
    ('files chosen: downloads and errors as native', check_files_converted_like_native),
    ('200 files: zip as native, memory flat', check_zip_of_200_files_and_memory),
    ('folder picker: paths kept, others skipped', check_folder),
    ('files dropped: like chosen files', check_drop),
    ('folder and file dragged from disk: converted, or the folder named', check_real_drag),
    ('folder with names Windows cannot hold dragged: the count and the word; empty folder: zip kept',
     check_drop_hidden_and_empty),
    ('names a browser may change, letter case: noted, zip names noted', check_names),
    ("a folder's names: the module's MIDI rule, notes for one folder only", check_folder_names),
    ('file above the limit: plain message, next converts', check_too_large),
    ('file changed after it was chosen: plain message, next converts', check_changed_after_chosen),
    ('code meanings: as the README', check_meanings_match_readme),
    ('policy: connections refused', check_policy_forbids_connections),
    ('keyboard, labels, phone width, dark mode', check_keyboard_phone_and_dark),
    ('focus ring of every download link whole at 320 px', check_focus_ring_at_320),
    ('axe-core: WCAG 2.2 A and AA; names, focus rings, disabled buttons', check_accessibility),
    ('text follows the default font size of 32 px', check_font_size_chromium),
]
if SCREENSHOT:
    checks.append(('screenshot: ' + os.path.basename(SCREENSHOT), take_screenshot))
checks.append(('no network request, nothing refused', check_no_request))

# The rows each engine runs: Chromium's main path and audit are the checks
# above, through its downloads.
ENGINES = [
    ('Chromium', lambda: Selenium(driver, 'Chromium'), ENGINE_ROWS[1:5]),
    ('WebKitGTK', start_webkit, ENGINE_ROWS),
    ('Firefox', start_firefox, ENGINE_ROWS),
]

passed = failed = 0
write_files(os.path.join(work, 'chosen'), CONVERTIBLE + BROKEN)


def run_check(name, check):
    global passed, failed
    begin = time.time()
    try:
        check()
        passed += 1
        print('ok      %s (%.1f s)' % (name, time.time() - begin))
    except Exception:
        failed += 1
        print('FAILED  %s' % name)
        traceback.print_exc(file=sys.stdout)
    sys.stdout.flush()


def run_engine(name, start, engine_rows):
    global failed
    try:
        engine = start()
    except Exception:
        failed += 1
        print('FAILED  %s: did not start' % name)
        traceback.print_exc(file=sys.stdout)
        return
    try:
        for row_name, row in engine_rows:
            run_check('%s: %s' % (name, row_name), lambda: row(engine))
    finally:
        if name != 'Chromium':
            engine.quit()


try:
    load_page()
    for name, check in checks:
        run_check(name, check)
    for name, start, engine_rows in ENGINES:
        run_engine(name, start, engine_rows)
    run_check('Firefox: text follows the default font size of 32 px', check_font_size_firefox)
    run_check('WebKitGTK: axe-core: WCAG 2.2 A and AA in the dark scheme',
              lambda: check_dark(lambda: start_webkit(dark=True)))
    run_check('Firefox: axe-core: WCAG 2.2 A and AA in the dark scheme',
              lambda: check_dark(lambda: start_firefox(dark=True)))
    run_check('Firefox: no connection beyond this machine', check_firefox_no_connection)
finally:
    driver.quit()
# The scratch folder (files, downloads, the browsers' profiles) goes when
# every check passed, and stays for a look when one failed.
if failed:
    print('kept the scratch folder of the failed checks: ' + work)
else:
    shutil.rmtree(work)
print('%d passed, %d failed' % (passed, failed))
sys.exit(1 if failed else 0)
