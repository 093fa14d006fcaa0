#!/usr/bin/env python3
"""Writes three MIDI files of the shapes songc import meets, for before/after figures:

  bench/midi/make_midi_files.py OUT_DIR

- reel.mid: like abc2midi's output: type 1, 480 ticks per quarter, a tempo of 12000000/109091
  beats per minute, a melody of eighths with a triplet, grace notes and repeats, and a chord track.
- daw.mid: like a DAW's export: type 1 at 960 ticks per quarter, ten named tracks, GM drums (ride,
  tambourine, cowbell among them), notes a few ticks short, a sustained piano, pitch bends,
  controllers 1/7/10/11/74, tempo 96 -> 120 at bar 9 and a slow-down at the end, meter
  4/4 -> 3/4 (bars 5-8) -> 4/4.
- type0.mid: type 0 at 96 ticks per quarter with running status, SysEx, swung eighths and triplets.

Measure an import with build/songc_import_fidelity FILE.mid SOURCE.yaml.
"""
import os
import random
import struct
import sys


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def track_chunk(events, running_status=False):
    """events: (tick, bytes) in any order; written sorted, stable."""
    data = bytearray()
    now = 0
    status = None
    for tick, message in sorted(events, key=lambda e: e[0]):
        data += vlq(tick - now)
        now = tick
        if running_status and message[0] < 0xF0 and message[0] == status:
            data += message[1:]
        else:
            data += message
            status = message[0] if message[0] < 0xF0 else None
    data += b"\x00\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def smf(fmt, division, tracks):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)


def name(text):
    return (0, b"\xFF\x03" + vlq(len(text)) + text.encode())


def tempo(tick, micros):
    return (tick, b"\xFF\x51\x03" + micros.to_bytes(3, "big"))


def meter(tick, num, den_power):
    return (tick, bytes([0xFF, 0x58, 4, num, den_power, 24, 8]))


def note(channel, pitch, start, end, velocity=100):
    return [(start, bytes([0x90 | channel, pitch, velocity])), (end, bytes([0x80 | channel, pitch, 64]))]


def reel():
    q = 480
    e = q // 2
    tune = [67, 69, 71, 72, 74, 71, 67, 71, 69, 67, 66, 67, 69, 71, 72, 69,
            67, 69, 71, 72, 74, 76, 74, 71, 72, 71, 69, 67, 66, 69, 67, 67]
    melody = [name("reel"), (0, bytes([0xC0, 22]))]
    chords = [name("chords"), (0, bytes([0xC1, 24]))]
    bar = 4 * q
    for repeat in range(4):  # AABB-like repeats of a two-bar phrase... written out, as abc2midi does
        base = repeat * 4 * bar
        for i, pitch in enumerate(tune):
            start = base + i * e
            if i == 10:  # a triplet of eighths in the time of two
                for k, p in enumerate((66, 67, 69)):
                    melody += note(0, p, start + k * q // 3, start + (k + 1) * q // 3)
                continue
            if i == 11:
                continue
            if i % 8 == 4:  # a grace note stealing from the note it precedes
                melody += note(0, pitch + 2, start, start + q // 16)
                melody += note(0, pitch, start + q // 16, start + e)
            else:
                melody += note(0, pitch, start, start + e)
        for b, root in enumerate((55, 60, 55, 62)):
            for k in (0, 2):
                start = base + b * bar + k * q
                for p in (root, root + 4, root + 7):
                    chords += note(1, p, start, start + 2 * q - 1)
    conductor = [name("reel"), tempo(0, 545455), meter(0, 4, 2)]
    return smf(1, q, [track_chunk(conductor), track_chunk(melody), track_chunk(chords)])


def daw():
    q = 960
    rng = random.Random(7)
    bar44, bar34 = 4 * q, 3 * q
    bars = [bar44] * 4 + [bar34] * 4 + [bar44] * 12
    starts = [0]
    for b in bars:
        starts.append(starts[-1] + b)
    end = starts[-1]
    conductor = [name("tempo"), tempo(0, 625000), meter(0, 4, 2), meter(starts[4], 3, 2),
                 meter(starts[8], 4, 2), tempo(starts[8], 500000)]
    for k, bpm in enumerate((115, 110, 104, 98, 92)):  # the slow-down of the last bar
        conductor.append(tempo(starts[19] + k * q * 4 // 5, round(60e6 / bpm)))
    tracks = [track_chunk(conductor)]
    short = 5  # ticks a DAW's notes fall short of the grid (3.3 ms at 96 beats per minute)

    def beats(b):
        return bars[b] // q

    drums = [name("Drums")]
    for b in range(20):
        for beat in range(beats(b)):
            t = starts[b] + beat * q
            drums += note(9, 36 if beat % 2 == 0 else 38, t, t + q // 4)
            drums += note(9, 51 if b >= 8 else 42, t, t + q // 8, 90)
            drums += note(9, 42, t + q // 2, t + q // 2 + q // 8, 70)
            if b >= 8 and beat == 1:
                drums += note(9, 54, t, t + q // 8)
            if b >= 12 and beat == 3:
                drums += note(9, 56, t, t + q // 8)
    tracks.append(track_chunk(drums))

    bass = [name("Bass"), (0, bytes([0xC1, 33]))]
    for b in range(20):
        root = (40, 45, 43, 38)[b % 4]
        for beat in range(beats(b)):
            t = starts[b] + beat * q
            bass += note(1, root + (7 if beat == 2 else 0), t, t + q - short)
    tracks.append(track_chunk(bass))

    piano = [name("Piano"), (0, bytes([0xC2, 0])), (0, bytes([0xB2, 7, 100]))]
    for b in range(20):
        root = (52, 57, 55, 50)[b % 4]
        t = starts[b]
        piano.append((t, bytes([0xB2, 64, 0])))
        piano.append((t + 10, bytes([0xB2, 64, 127])))
        for p in (root, root + 4, root + 7, root + 12):
            piano += note(2, p, t, t + q - short, 80)
        piano += note(2, root + 16, t + 2 * q, t + 3 * q - short, 70)
    piano.append((end, bytes([0xB2, 64, 0])))
    tracks.append(track_chunk(piano))

    lead = [name("Lead"), (0, bytes([0xC3, 81]))]
    bends = 0
    for b in range(8, 20):
        for beat in range(0, beats(b), 2):
            t = starts[b] + beat * q
            pitch = 72 + (b * 3 + beat) % 7
            lead += note(3, pitch, t, t + 2 * q - short)
            for k in range(0, 2 * q, q // 16):
                if bends < 663:
                    value = 8192 + int(600 * ((k / (2 * q)) - 0.5))
                    lead.append((t + k, bytes([0xE3, value & 0x7F, value >> 7])))
                    bends += 1
        lead.append((starts[b], bytes([0xB3, 1, rng.randrange(128)])))
        lead.append((starts[b], bytes([0xB3, 74, rng.randrange(128)])))
    tracks.append(track_chunk(lead))

    pad = [name("Pad"), (0, bytes([0xC4, 89])), (0, bytes([0xB4, 10, 30]))]
    for b in range(0, 20, 2):
        t = starts[b]
        length = starts[b + 2] - t
        for p in (60, 64, 67):
            pad += note(4, p + (b // 2) % 3, t, t + length - short, 60)
        for k in range(8):
            pad.append((t + k * length // 8, bytes([0xB4, 11, 60 + k * 8])))
    tracks.append(track_chunk(pad))

    for n, (label, program, channel, low) in enumerate(
            (("Strings", 48, 5, 55), ("Brass", 61, 6, 60), ("Guitar", 25, 7, 52),
             ("Bells", 14, 8, 84), ("Flute", 73, 10, 79))):
        part = [name(label), (0, bytes([0xC0 | channel, program]))]
        for b in range(n % 3, 20, 3):
            t = starts[b]
            for beat in range(beats(b)):
                part += note(channel, low + (beat * 2 + b) % 12, t + beat * q,
                             t + beat * q + q // 2 - short, 90)
        if label == "Guitar":
            part.append((starts[10], bytes([0xC7, 26])))
        tracks.append(track_chunk(part))
    return smf(1, q, tracks)


def type0():
    q = 96
    events = [name("groove"), tempo(0, 476190), (0, bytes([0xC0, 0])), (0, bytes([0xC1, 33])),
              (0, bytes([0xF0, 5, 0x7E, 0x7F, 9, 1, 0xF7]))]
    for b in range(16):
        for beat in range(4):
            t = (b * 4 + beat) * q
            if b % 4 == 3 and beat >= 2:  # quarter-note triplets over the last half bar
                for k in range(3):
                    s = t - (beat - 2) * q + k * 2 * q // 3 if beat == 2 else None
                    if s is not None:
                        events += note(0, 72 + k, s, s + 2 * q // 3 - 4)
                continue
            # swung eighths: the second of each pair two thirds into the beat
            events += note(0, 67 + (beat + b) % 5, t, t + 2 * q // 3 - 4)
            events += note(0, 69 + (beat + b) % 5, t + 2 * q // 3, t + q - 4, 80)
        events += note(1, 36 + (b % 4) * 2, b * 4 * q, b * 4 * q + 2 * q)
        events += note(1, 43, b * 4 * q + 2 * q, b * 4 * q + 4 * q - 4)
        if b == 8:
            events.append((b * 4 * q, bytes([0xF0, 3, 0x43, 0x12, 0xF7])))
    return smf(0, q, [track_chunk(events, running_status=True)])


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for file_name, data in (("reel.mid", reel()), ("daw.mid", daw()), ("type0.mid", type0())):
        with open(os.path.join(out, file_name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
