#!/bin/sh
# Writes scale.mid: a C major scale, up and down, as a format 1 file with a
# tempo track and a note track.  Every note event repeats its status byte
# (90: note on, and note on with velocity 0 for note off), which kestrove leaves out.
set -eu
cd "$(dirname "$0")"

notes="3C 3E 40 41 43 45 47 48 47 45 43 41 40 3E 3C"
events="00 FF 03 05 53 63 61 6C 65  00 C0 00"
for n in $notes; do
    events="$events 00 90 $n 50  60 90 $n 00"
done
events="$events 00 FF 2F 00"

bytes() { for b in "$@"; do printf "\\$(printf %03o "0x$b")"; done; }
length() { set -- $1; n=$#; bytes $(printf "%02X %02X %02X %02X" $((n >> 24 & 255)) $((n >> 16 & 255)) $((n >> 8 & 255)) $((n & 255))); }

tempo="00 FF 51 03 07 A1 20  00 FF 58 04 04 02 18 08  00 FF 2F 00"
{
    bytes 4D 54 68 64 00 00 00 06 00 01 00 02 00 60
    bytes 4D 54 72 6B; length "$tempo"; bytes $tempo
    bytes 4D 54 72 6B; length "$events"; bytes $events
} > scale.mid
