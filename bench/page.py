#!/usr/bin/python3
"""bench/page.py PAGE NATIVE ROUNDS SOURCE...

Times kestrove.html in headless Chromium against the native kestrove on
each SOURCE, the whole way as a user meets it: for the page, from handing
the file to its file input until the browser has saved the converted file
to disk (read, conversion, result out through its download link); for the
native tool, one run of `kestrove SOURCE DEST`.  The two alternate, ROUNDS
times each, so that a busy spell of the machine falls on both alike.

While the page converts, the proportional set size (PSS) of all of the
browser's processes is sampled every 10 ms; its peak, and the increase
over the browser at rest with the page loaded, are reported.

Prints one line per SOURCE, medians over the rounds:
    SOURCE BYTES NATIVE_S LINK_S SAVED_S PEAK_PSS_KIB REST_PSS_KIB OUTCOME READ_MS RUN_MS BLOB_MS SHOW_MS
LINK_S is the time until the page offers the download link, SAVED_S until
the browser has saved it; OUTCOME is the row's state (converted, too-large,
fault); the last four are the page's own timing of its steps: reading the
file in the page (its bytes then go to the worker, transferred), the tool's
run, making DEST a Blob, showing the row.
Needs Debian's chromium, chromium-driver and python3-selenium.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from selenium.webdriver.common.by import By

import page_browser

page, native, rounds = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
sources = [os.path.abspath(s) for s in sys.argv[4:]]
work = tempfile.mkdtemp(prefix='kestrove-bench-page-')
downloads = os.path.join(work, 'downloads')
os.mkdir(downloads)

driver = page_browser.start(work, downloads)


def browser_processes():
    """The process ids below chromedriver: the browser and its helpers."""
    parents = {}
    for pid in os.listdir('/proc'):
        if pid.isdigit():
            try:
                with open('/proc/%s/stat' % pid) as f:
                    parents[int(pid)] = int(f.read().rsplit(')', 1)[1].split()[1])
            except OSError:
                pass
    found = {driver.service.process.pid}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in found and pid not in found:
                found.add(pid)
                grew = True
    return found - {driver.service.process.pid}


def pss_kib():
    total = 0
    for pid in browser_processes():
        try:
            with open('/proc/%d/smaps_rollup' % pid) as f:
                for line in f:
                    if line.startswith('Pss:'):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class Sampler(threading.Thread):
    def __init__(self):
        super().__init__(daemon=True)
        self.peak = 0
        self.running = True

    def run(self):
        while self.running:
            self.peak = max(self.peak, pss_kib())
            time.sleep(0.01)


def state():
    return driver.execute_script(
        'const row = document.querySelector("#results tbody tr");'
        'return document.body.dataset.pending === "0" && row ? [row.dataset.state, row.dataset.timing] : null')


def through_page(source, out_size):
    """Seconds from giving the file to its download link, and to having the
    download on disk; the row's state; the page's own timing of its steps."""
    name = os.path.basename(source)
    saved = os.path.join(downloads, name)
    begin = time.perf_counter()
    driver.find_element(By.ID, 'pick-files').send_keys(source)
    while (shown := state()) is None:
        time.sleep(0.005)
    linked = time.perf_counter() - begin
    outcome, steps = shown
    if outcome == 'converted':
        driver.find_element(By.CSS_SELECTOR, '#results a[download]').click()
        while not (os.path.exists(saved) and os.path.getsize(saved) == out_size
                   and not os.path.exists(saved + '.crdownload')):
            time.sleep(0.005)
    seconds = time.perf_counter() - begin
    if os.path.exists(saved):
        os.remove(saved)
    driver.find_element(By.ID, 'clear').click()
    return linked, seconds, outcome, json.loads(steps) if steps else [0, 0, 0, 0]


def through_native(source, dest):
    begin = time.perf_counter()
    subprocess.run([native, source, dest], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - begin


try:
    page_browser.load(driver, page)
    for source in sources:
        dest = os.path.join(work, 'native.mid')
        through_native(source, dest)
        out_size = os.path.getsize(dest)
        time.sleep(1)
        rest = pss_kib()
        sampler = Sampler()
        sampler.start()
        linked_times, page_times, native_times, steps = [], [], [], []
        for _ in range(rounds):
            linked, seconds, outcome, timing = through_page(source, out_size)
            linked_times.append(linked)
            page_times.append(seconds)
            steps.append(timing)
            native_times.append(through_native(source, dest))
        sampler.running = False
        sampler.join()
        os.remove(dest)
        median = statistics.median
        print(source, os.path.getsize(source), '%.4f' % median(native_times),
              '%.4f' % median(linked_times), '%.4f' % median(page_times), sampler.peak, rest, outcome,
              *('%.1f' % median(step) for step in zip(*steps)), flush=True)
finally:
    driver.quit()
    shutil.rmtree(work)
