#!/usr/bin/env python3
"""What a warm start costs against the exact one, over the first bar of a range.

  bench/warm_start_error.py [--songc PATH] [--song song/song.yaml] [--bars 5,60,110]
                            [--prerolls 4s,2s,0]

For each bar, it renders the bar with `--exact` and with each pre-roll, and prints:
  - error: the level of the difference signal against the exact signal's level, in dB;
  - level of the bar: the warm bar's level against the exact bar's, in dB;
  - short-term levels off by: over 50 ms windows, the mean and the largest difference of level
    between the warm and the exact render, in dB (windows quieter than -60 dBFS are skipped).
These are the figures of the README's table of warm-start costs.
"""
import argparse
import array
import math
import os
import subprocess
import sys
import tempfile
import wave


def render(songc, song, bar, mode, path):
    arguments = [songc, "render", song, "--from", str(bar), "--to", str(bar + 1), "-o", path]
    arguments += ["--exact"] if mode == "exact" else ["--preroll", mode]
    subprocess.run(arguments, check=True, stdout=subprocess.DEVNULL)
    with wave.open(path, "rb") as w:
        samples = array.array("h", w.readframes(w.getnframes()))
        rate = w.getframerate()
    if sys.byteorder != "little":
        samples.byteswap()
    return samples, rate


def power(values):
    return sum(v * v for v in values) / max(1, len(values))


def db(ratio):
    return 10 * math.log10(ratio) if ratio > 0 else float("-inf")


def compare(exact, warm, rate):
    length = min(len(exact), len(warm))
    exact, warm = exact[:length], warm[:length]
    error = db(power([a - b for a, b in zip(exact, warm)]) / power(exact))
    level = db(power(warm) / power(exact))
    window = 2 * rate // 20
    floor = (32768 * 10 ** (-60 / 20)) ** 2
    offs = []
    for at in range(0, length - window + 1, window):
        e, w = power(exact[at:at + window]), power(warm[at:at + window])
        if e > floor and w > floor:
            offs.append(abs(db(w / e)))
    mean = sum(offs) / len(offs) if offs else 0.0
    return error, level, mean, max(offs, default=0.0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--songc", default="build/songc/songc")
    parser.add_argument("--song", default="song/song.yaml")
    parser.add_argument("--bars", default="5,60,110")
    parser.add_argument("--prerolls", default="4s,2s,0")
    args = parser.parse_args()
    print("| `--from` | pre-roll | error | level of the bar | short-term levels off by (mean, most) |")
    print("|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "bar.wav")
        for bar in [int(b) for b in args.bars.split(",")]:
            exact, rate = render(args.songc, args.song, bar, "exact", path)
            for preroll in args.prerolls.split(","):
                warm, _ = render(args.songc, args.song, bar, preroll, path)
                error, level, mean, most = compare(exact, warm, rate)
                shown = "0" if preroll == "0" else preroll.replace("s", " s")
                print(f"| {bar} | {shown} | {error:+.1f} dB | {level:+.2f} dB | "
                      f"{mean:.2f} dB, {most:.1f} dB |", flush=True)


if __name__ == "__main__":
    main()
