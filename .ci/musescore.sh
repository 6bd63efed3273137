#!/bin/bash
# CI, after the README's test command has built build/kestrove: a lenient
# reader on real files.  MuseScore 3 (Debian's musescore3) reads a data
# byte with bit 7 set as a status, as many players do; for each MIDI file
# of Debian's songwrite package (three of them hold such bytes) and for a
# made track, it must export the same MusicXML for DEST as for SOURCE,
# apart from the date of the export.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/packages.sh
install_missing musescore3 songwrite

kestrove=$PWD/build/kestrove
[ -x "$kestrove" ] || { echo "musescore: no $kestrove; build it first"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The made track: a note-on whose velocity is FF, then the same status
# again, which a lenient reader needs to find the note-on status again.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\24\0\220\74\377\140\220\76\100\140\200\74\100\0\200\76\100\0\377\57\0' \
    >"$work/made.mid"
files=("$work/made.mid" /usr/share/songwrite3/data/*.mid)

# Exports MIDI file $1 as MusicXML, less the line that dates the export,
# to $2 (the export itself is $2.musicxml).
musicxml() {
    HOME=$work QT_QPA_PLATFORM=offscreen timeout 120 mscore3 -o "$2.musicxml" "$1" >/dev/null 2>&1 ||
        { echo "musescore: mscore3 failed on $1"; exit 1; }
    grep -q '<note' "$2.musicxml" || { echo "musescore: no notes in MuseScore's export of $1"; exit 1; }
    grep -v '<encoding-date>' "$2.musicxml" >"$2"
}

for source in "${files[@]}"; do
    name=$(basename "$source" .mid)
    "$kestrove" "$source" "$work/$name.min.mid"
    musicxml "$source" "$work/$name.xml"
    musicxml "$work/$name.min.mid" "$work/$name.min.xml"
    cmp -s "$work/$name.xml" "$work/$name.min.xml" ||
        { echo "musescore: MuseScore reads DEST of $name otherwise than its SOURCE"; exit 1; }
    echo "musescore: $name: $(stat -c %s "$source") -> $(stat -c %s "$work/$name.min.mid") bytes, same MusicXML"
done
