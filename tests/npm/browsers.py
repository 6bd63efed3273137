#!/usr/bin/python3
"""tests/npm/browsers.py FOLDER NATIVE FILE...: the npm package in browsers,
imported by a page as a page does without a bundler.

FOLDER holds the installed package (node_modules/kestrove), browser.html and
the FILEs.  It is served on 127.0.0.1 (a module script does not load from
file://), and headless Chromium (its --dump-dom) and headless Firefox ESR
(its WebDriver BiDi, through tests/web/firefox.py) open
browser.html?files=FILE,...; what convert() gave there for each file must be
what NATIVE gives for it: the exit status, DEST's bytes, the lines.  Prints
one line per browser; exits with 1 at the first difference.
"""

import functools
import html
import http.server
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'web'))
from firefox import Firefox  # noqa: E402

folder, native, *files = sys.argv[1:]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def native_result(name, work):
    dest = os.path.join(work, 'DEST.mid')
    run = subprocess.run([native, os.path.join(folder, name), dest], stdout=subprocess.PIPE, text=True)
    with open(dest, 'rb') as f:
        return {'code': run.returncode - 256 if run.returncode else 0, 'hex': f.read().hex(),
                'lines': run.stdout.splitlines()}


def chromium(url, work):
    dom = subprocess.run(['chromium', '--headless', '--no-sandbox', '--disable-gpu',
                          f'--user-data-dir={work}/chromium', '--virtual-time-budget=20000',
                          '--dump-dom', url],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=120).stdout
    found = re.search(r'<pre id="results">(.*?)</pre>', dom, re.S)
    return html.unescape(found.group(1)) if found else dom


# Waits up to 20 s for the page's module to write its results.
WAIT = '''
    const results = document.getElementById('results');
    for (let i = 0; i < 400 && results.textContent === 'not run'; ++i)
        await new Promise((resolve) => setTimeout(resolve, 50));
    return results.textContent;
'''


def firefox(url, work):
    browser = Firefox(work)
    try:
        browser.get(url)
        return browser.run(WAIT)
    finally:
        browser.quit()


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Quiet, directory=folder))
threading.Thread(target=server.serve_forever, daemon=True).start()
url = f'http://127.0.0.1:{server.server_port}/browser.html?files={",".join(files)}'
with tempfile.TemporaryDirectory() as work:
    for browser, results_of in (('Chromium', chromium), ('Firefox', firefox)):
        text = results_of(url, work)
        try:
            results = json.loads(text)['files']
        except (ValueError, KeyError, TypeError):
            sys.exit(f'{browser}: the page gave no results: {text[:300]}')
        for name in files:
            want = native_result(name, work)
            if results.get(name) != want:
                sys.exit(f'{browser}, {name}: convert() gave {results.get(name)}, kestrove {want}')
        print(f'npm: in {browser}, {len(files)} files converted as kestrove converts them', flush=True)
server.shutdown()
