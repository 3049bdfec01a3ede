#!/usr/bin/env python3
"""Writes the demo melody as a type-0 standard MIDI file: a simple minor riff
that loops for the length of the voice, one note at a time (talkbox style)."""
import struct
import sys

out, seconds = sys.argv[1], float(sys.argv[2])
ticks_per_beat = 480
tempo_us = 500000  # 120 bpm: a beat is 0.5 s

# (MIDI note, beats): A minor riff around A3
riff = [(57, 1), (60, 1), (64, 1), (62, 1), (60, 0.5), (62, 0.5), (64, 1), (55, 1), (57, 1)]

def vlq(n):
    b = [n & 0x7F]
    n >>= 7
    while n:
        b.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(b)

events = bytearray()
events += vlq(0) + b"\xff\x51\x03" + tempo_us.to_bytes(3, "big")
total_beats = seconds / (tempo_us / 1e6)
beats = 0.0
while beats < total_beats:
    for note, length in riff:
        if beats >= total_beats:
            break
        events += vlq(0) + bytes([0x90, note, 100])
        events += vlq(int(length * ticks_per_beat)) + bytes([0x80, note, 0])
        beats += length
events += vlq(0) + b"\xff\x2f\x00"

with open(out, "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks_per_beat))
    f.write(b"MTrk" + struct.pack(">I", len(events)) + events)
