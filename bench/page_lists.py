#!/usr/bin/python3
"""bench/page_lists.py PAGE ROUNDS FOLDER... [--zip SOURCE [--zip-against OTHER_PAGE]]

Times kestrove.html in headless Chromium on long lists and on one large
zip, as a user meets them.

For each FOLDER (small MIDI files), ROUNDS times, the folders taking turns
in each round: from handing the folder to the page's folder picker until
every file's row shows its result.  Every row must say "converted".
Prints one line per FOLDER, medians over the rounds:
    FOLDER FILES SECONDS MS_PER_FILE

For SOURCE, once converted, ROUNDS times: "Download all" from its click
until the zip's bar first shows a step above 0 %, and until the zip is
ready.  Prints:
    SOURCE BYTES FIRST_STEP_S FIRST_PERCENT ZIP_S
With OTHER_PAGE (another build of the page), each round zips in PAGE and
then in OTHER_PAGE, in the same browser, and a second such line, for
OTHER_PAGE, follows.
Needs Debian's chromium, chromium-driver and python3-selenium.
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

from selenium.webdriver.common.by import By

import page_browser

args = sys.argv[1:]


def option(name):
    if name not in args:
        return None
    value = os.path.abspath(args[args.index(name) + 1])
    del args[args.index(name):args.index(name) + 2]
    return value


zip_source, other_page = option('--zip'), option('--zip-against')
page, rounds, folders = os.path.abspath(args[0]), int(args[1]), [os.path.abspath(f) for f in args[2:]]
work = tempfile.mkdtemp(prefix='kestrove-bench-lists-')
downloads = os.path.join(work, 'downloads')
os.mkdir(downloads)
driver = page_browser.start(work, downloads)


def idle(rows=1):
    """Every file given has its row and its result (the folder picker
    hands its files to the page a while after it is given them)."""
    return driver.execute_script('return document.body.dataset.pending === "0" && '
                                 'document.querySelectorAll("#results tbody tr").length >= arguments[0]', rows)


def clear():
    driver.execute_script('document.getElementById("clear").click()')
    for name in os.listdir(downloads):
        os.remove(os.path.join(downloads, name))


def through_list(folder):
    """Seconds from the folder picker to every row's result; the rows."""
    clear()
    given = len(os.listdir(folder))
    begin = time.perf_counter()
    driver.find_element(By.ID, 'pick-folder').send_keys(folder)
    while not idle(given):
        time.sleep(0.02)
    seconds = time.perf_counter() - begin
    states = driver.execute_script(
        'return Array.from(document.querySelectorAll("#results tbody tr"), (r) => r.dataset.state)')
    if set(states) != {'converted'} or len(states) != given:
        sys.exit('bench/page_lists.py: %s: not every row converted: %s' % (folder, sorted(set(states))))
    return seconds, len(states)


# The page's zip bar and ready line as they change, timed in the page from
# the click on "Download all".
ZIP_JS = '''
    const done = arguments[arguments.length - 1];
    const percent = document.getElementById("zip-percent");
    const ready = document.getElementById("zip-ready");
    const begin = performance.now();
    let first = null;
    new MutationObserver((changes, watch) => {
        const shown = parseInt(percent.textContent, 10);
        if (first === null && shown > 0)
            first = [(performance.now() - begin) / 1000, shown];
        if (!ready.hidden) {
            watch.disconnect();
            done([...first, (performance.now() - begin) / 1000]);
        }
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    document.getElementById("download-all").click();'''


def through_zip(source):
    clear()
    driver.find_element(By.ID, 'pick-files').send_keys(source)
    while not idle():
        time.sleep(0.02)
    driver.set_script_timeout(300)
    return driver.execute_async_script(ZIP_JS)


try:
    page_browser.load(driver, page)
    times = {folder: [] for folder in folders}
    files = {}
    for _ in range(rounds):
        for folder in folders:
            seconds, files[folder] = through_list(folder)
            times[folder].append(seconds)
    for folder in folders:
        seconds = statistics.median(times[folder])
        print(folder, files[folder], '%.3f' % seconds, '%.3f' % (1000 * seconds / files[folder]), flush=True)
    if zip_source:
        pages = [page] + ([other_page] if other_page else [])
        runs = {p: [] for p in pages}
        for _ in range(rounds):
            for each in pages:
                if len(pages) > 1:
                    page_browser.load(driver, each)
                runs[each].append(through_zip(zip_source))
        for each in pages:
            first, percent, whole = (statistics.median(r[i] for r in runs[each]) for i in range(3))
            print(zip_source, os.path.getsize(zip_source), '%.3f' % first, int(percent), '%.3f' % whole, flush=True)
finally:
    driver.quit()
    shutil.rmtree(work)
