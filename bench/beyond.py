#!/usr/bin/python3
"""bench/beyond.py: one file of about 5.5 GiB, so that track length fields
of DEST beyond 2 GiB and 4 GiB are taken and restored; kestrove-check reads
SOURCE and DEST side by side and says how far into the file it found them.
Needs about 12 GB of scratch space."""

import os
import time

from lib import checker, input_file, kestrove, run, say, scratch, table

say('Beyond 2 GiB: generating 5600 MiB ...')
source, dest = input_file('in-5600'), scratch('out-5600.mid')
begin = time.monotonic()
run([kestrove, source, dest])
seconds = time.monotonic() - begin
summary = run(['/usr/bin/time', '-f', '%M', '-o', scratch('rss.txt'), checker, source, dest]).strip()
with open(scratch('rss.txt')) as f:
    rss = f.read().split()[-1]
sizes = os.path.getsize(source), os.path.getsize(dest)
for path in (source, dest):
    os.remove(path)

print(table(['Measure', '>Value'], [
    ['SOURCE, DEST', f'{sizes[0]:,} bytes, {sizes[1]:,} bytes'],
    ['kestrove, one run', f'{seconds:.1f} s, exit status 0'],
    ['kestrove-check, peak RSS', f'{rss} KiB'],
]))
print()
print(f'kestrove-check: `{summary}`')
