#!/usr/bin/python3
"""bench/page_engines.py PAGE NATIVE ROUNDS SOURCE FOLDER...

Times kestrove.html in headless Chromium, WebKitGTK and Firefox ESR (the
browser test's drivers), each in turn, as a user meets the page:

- SOURCE (a large file), ROUNDS times, alternating with one run of the
  native `kestrove SOURCE DEST` as a process (SOURCE in the page cache):
  the page's time runs from the file input's change event to the row's
  download link, timed inside the page.
- The small files of each FOLDER chosen at once with the file picker,
  ROUNDS times, the folders taking turns: the time per file from the
  change event to every row converted, and the largest gap between the
  beats of a heartbeat timer (setTimeout 0, again and again) over that
  time: the longest that the page's own work held its thread.

Prints one line per engine:
    ENGINE VERSION NATIVE_MS PAGE_MS READ_MS RUN_MS BLOB_MS (FILES MS_PER_FILE GAP_MS)...
VERSION being that of the engine's Debian package;
medians over the rounds; READ_MS, RUN_MS and BLOB_MS are the page's own
timing of its steps: reading the file, the conversion in the worker,
making DEST a Blob.  WebKitGTK wants a display: without one, this runs
itself again under xvfb-run.  Needs Debian's chromium, chromium-driver,
python3-selenium, webkit2gtk-driver, xvfb, firefox-esr, python3-websockets.
"""

import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

if not os.environ.get('DISPLAY') and shutil.which('xvfb-run'):
    os.execvp('xvfb-run', ['xvfb-run', '-a', sys.executable] + sys.argv)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'tests', 'web'))
import firefox  # noqa: E402

page, native, rounds = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
source = os.path.abspath(sys.argv[4])
folders = [os.path.abspath(f) for f in sys.argv[5:]]
work = tempfile.mkdtemp(prefix='kestrove-bench-engines-')


class Selenium:
    """Chromium or WebKitGTK, with run(body) as the browser test's."""

    def __init__(self, driver):
        self.driver = driver
        driver.set_script_timeout(600)

    def get(self, url):
        self.driver.get(url)

    def run(self, body):
        return json.loads(self.driver.execute_async_script('''
            const done = arguments[arguments.length - 1];
            (async function () {''' + body + '''})().then((v) => done(JSON.stringify(v === undefined ? null : v)),
                                                        (e) => done(JSON.stringify({ bench_error: String(e) })));'''))

    def set_files(self, input_id, paths):
        self.driver.find_element('id', input_id).send_keys('\n'.join(paths))

    def quit(self):
        self.driver.quit()


def chromium():
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for argument in ('--headless', '--disable-gpu', '--disable-background-networking', '--no-first-run',
                     '--disable-dev-shm-usage', '--user-data-dir=' + os.path.join(work, 'chromium')):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    return Selenium(webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options))


def webkit():
    options = webdriver.WebKitGTKOptions()
    options.binary_location = (glob.glob('/usr/lib/*/webkit2gtk-4.1/MiniBrowser') + [''])[0]
    options.add_argument('--automation')
    return Selenium(webdriver.WebKitGTK(executable_path='/usr/bin/WebKitWebDriver', options=options))


# Watches the next change event of the file input: from it (in the capture
# phase, before the page's own handler) a heartbeat beats until ROWS rows
# show "converted" (or any other end state) and nothing waits; the result
# is [ms from the change to the first download link, ms to the last row,
# the largest gap between beats in ms, the first row's timing].
WATCH_JS = '''
    window.bench = null;
    window.addEventListener("change", () => {
        const begin = performance.now();
        const b = window.bench = { link: null, end: null, gap: 0 };
        let last = begin;
        const beat = () => {
            const now = performance.now();
            b.gap = Math.max(b.gap, now - last);
            last = now;
            if (b.link === null && document.querySelector("#results a[download]"))
                b.link = now - begin;
            if (document.body.dataset.pending === "0" &&
                document.querySelectorAll("#results tbody tr").length >= ROWS) {
                const row = document.querySelector("#results tbody tr");
                b.end = now - begin;
                b.timing = row && row.dataset.timing ? JSON.parse(row.dataset.timing) : null;
                b.states = Array.from(new Set(Array.from(document.querySelectorAll("#results tbody tr"),
                                                         (r) => r.dataset.state)));
                return;
            }
            setTimeout(beat, 0);
        };
        setTimeout(beat, 0);
    }, { capture: true, once: true });'''


def through_page(engine, paths):
    engine.run('document.getElementById("clear").click()')
    engine.run(WATCH_JS.replace('ROWS', str(len(paths))))
    engine.set_files('pick-files', paths)
    while True:
        found = engine.run('return window.bench && window.bench.end !== null ? window.bench : null')
        if found:
            if found['states'] != ['converted']:
                sys.exit('bench/page_engines.py: not every row converted: %s' % found['states'])
            return found
        time.sleep(0.05)


def through_native():
    begin = time.perf_counter()
    subprocess.run([native, source, os.path.join(work, 'native.mid')], check=True, stdout=subprocess.DEVNULL)
    return 1000 * (time.perf_counter() - begin)


def measure(name, package, start):
    version = subprocess.run(['dpkg-query', '-W', '-f', '${Version}', package], capture_output=True,
                             text=True).stdout.split('-')[0] or '?'
    engine = start()
    try:
        engine.get('file://' + page)
        while not engine.run('return document.body.dataset.moduleMemory !== undefined'):
            time.sleep(0.05)
        through_native()
        natives, links, steps = [], [], []
        for _ in range(rounds):
            found = through_page(engine, [source])
            links.append(found['link'])
            steps.append(found['timing'][:3])
            natives.append(through_native())
        lists = {folder: [] for folder in folders}
        for _ in range(rounds):
            for folder in folders:
                paths = sorted(os.path.join(folder, n) for n in os.listdir(folder))
                lists[folder].append((through_page(engine, paths), len(paths)))
        median = statistics.median
        fields = [name, version, '%.1f' % median(natives), '%.1f' % median(links),
                  *('%.1f' % median(step) for step in zip(*steps))]
        for folder in folders:
            count = lists[folder][0][1]
            fields += [str(count), '%.3f' % median(f['end'] / n for f, n in lists[folder]),
                       '%.1f' % median(f['gap'] for f, _ in lists[folder])]
        print(*fields, flush=True)
    finally:
        engine.quit()


try:
    for name, package, start in (('Chromium', 'chromium', chromium), ('WebKitGTK', 'webkit2gtk-driver', webkit),
                                 ('Firefox', 'firefox-esr', lambda: firefox.Firefox(work))):
        measure(name, package, start)
finally:
    shutil.rmtree(work, ignore_errors=True)
