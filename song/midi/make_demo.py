#!/usr/bin/env python3
"""Writes demo.mid, a small type 1 MIDI file for trying `songc import`: four bars of bass,
chords, a lead line and drums on channel 10, at 125 beats per minute, 480 ticks per quarter.

The file is committed; run this script again only to change it. Usage: python3 make_demo.py
"""
import os
import struct

PPQ = 480
HERE = os.path.dirname(os.path.abspath(__file__))


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def track(events, name=None):
    """events: (tick, bytes) in any order; written with deltas and an end-of-track event."""
    body = b""
    if name:
        body += vlq(0) + b"\xff\x03" + vlq(len(name)) + name.encode()
    now = 0
    for tick, data in sorted(events, key=lambda e: e[0]):
        body += vlq(tick - now) + data
        now = tick
    body += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def notes(channel, items, program=None):
    """items: (start beat, length in beats, pitch, velocity)."""
    events = []
    if program is not None:
        events.append((0, bytes([0xC0 | channel, program])))
    for start, length, pitch, velocity in items:
        on = round(start * PPQ)
        events.append((on, bytes([0x90 | channel, pitch, velocity])))
        events.append((on + round(length * PPQ), bytes([0x80 | channel, pitch, 0])))
    # At one tick, offs before ons, as a sequencer writes them.
    return sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80))


def main():
    conductor = [(0, b"\xff\x51\x03" + (60000000 // 125).to_bytes(3, "big")),
                 (0, b"\xff\x58\x04\x04\x02\x18\x08")]
    roots = [45, 41, 36, 43]  # A, F, C, G
    bass = [(bar * 4 + beat, 0.5, roots[bar], 100 if beat % 2 == 0 else 80)
            for bar in range(4) for beat in (0, 1, 1.5, 2, 3, 3.5)]
    chords = [(bar * 4, 4, roots[bar] + 24 + step, 70)
              for bar in range(4) for step in ((0, 3, 7) if bar == 0 else (0, 4, 7))]
    melody = [(0, 1, 76), (1, 0.5, 74), (1.5, 0.5, 72), (2, 2, 69), (4, 1, 72), (5, 1, 74),
              (6, 2, 77), (8, 1.5, 76), (9.5, 0.5, 74), (10, 2, 72), (12, 1, 71), (13, 1, 74),
              (14, 2, 79)]
    lead = [(start, length, pitch, 90) for start, length, pitch in melody]
    drums = ([(beat, 0.25, 36, 110) for beat in range(0, 16, 2)]
             + [(beat, 0.25, 38, 100) for beat in range(1, 16, 2)]
             + [(beat / 2, 0.25, 42, 60 + 20 * (beat % 2 == 0)) for beat in range(32)])
    tracks = [track(conductor, "demo"),
              track(notes(0, bass, program=38), "bass"),
              track(notes(1, chords, program=89), "chords"),
              track(notes(2, lead, program=81), "lead"),
              track(notes(9, drums), "drums")]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQ)
    with open(os.path.join(HERE, "demo.mid"), "wb") as out:
        out.write(header + b"".join(tracks))
    print("demo.mid:", len(header) + sum(len(t) for t in tracks), "bytes")


if __name__ == "__main__":
    main()
