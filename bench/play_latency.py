#!/usr/bin/env python3
"""How long `songc play` keeps a user waiting, measured with SDL's disk audio driver.

  bench/play_latency.py [--songc PATH]... [--song song/song.yaml] [--bars 5,60,110]
                        [--watch-bar 60] [--rounds N]

For each songc binary given (default build/songc/songc), it reports:
  - first sound: from starting `songc play SONG --from BAR` to the first non-zero sample the
    audio device receives, for each bar;
  - save to sound: `songc play --watch --from 60` on a copy of the song whose master is silent;
    from saving the copy with the master's volume back to the first non-zero sample.
The program runs in a pseudo-terminal as a user runs it; Escape ends it. Run it alone on the
machine for figures worth comparing, and compare binaries in one session: with --rounds N the
binaries take turns N times. `--bars ""` measures only the save to sound.
"""
import argparse
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import time

ESCAPE = b"\x1b"


def first_sound_in(path, start_at=0):
    try:
        with open(path, "rb") as f:
            f.seek(start_at)
            data = f.read()
    except FileNotFoundError:
        return False
    return any(data)


def start(songc, arguments, audio):
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio)
    master, slave = pty.openpty()
    process = subprocess.Popen([songc, "play"] + arguments, stdin=slave, stdout=slave,
                               stderr=slave, env=env, start_new_session=True)
    os.close(slave)
    os.set_blocking(master, False)
    return process, master


def drain(master):
    try:
        while os.read(master, 65536):
            pass
    except (BlockingIOError, OSError):
        pass


def stop(process, master):
    try:
        os.write(master, ESCAPE)
    except OSError:
        pass
    deadline = time.monotonic() + 10
    while process.poll() is None and time.monotonic() < deadline:
        drain(master)
        time.sleep(0.01)
    if process.poll() is None:
        process.kill()
        process.wait()
    os.close(master)


def wait_for_sound(process, master, audio, start_at=0, limit=300.0):
    began = time.monotonic()
    while time.monotonic() - began < limit:
        drain(master)
        if first_sound_in(audio, start_at):
            return time.monotonic()
        if process.poll() is not None:
            return None
        time.sleep(0.002)
    return None


def first_sound(songc, song, bar, scratch):
    audio = os.path.join(scratch, "audio.raw")
    if os.path.exists(audio):
        os.remove(audio)
    began = time.monotonic()
    process, master = start(songc, [song, "--from", str(bar)], audio)
    heard = wait_for_sound(process, master, audio)
    stop(process, master)
    return None if heard is None else heard - began


def save_to_sound(songc, song, bar, scratch):
    folder = os.path.join(scratch, "watched")
    shutil.copytree(os.path.dirname(os.path.abspath(song)), folder, dirs_exist_ok=True)
    source = os.path.join(folder, os.path.basename(song))
    text = open(song).read()
    audible = re.search(r"  - name: master\n    volume: ([0-9.]+)\n", text)
    if audible is None:
        sys.exit("the song has no master with a volume line")
    silent = text.replace(audible.group(0), "  - name: master\n    volume: 0\n")
    open(source, "w").write(silent)
    audio = os.path.join(scratch, "watch.raw")
    if os.path.exists(audio):
        os.remove(audio)
    process, master = start(songc, [source, "--watch", "--from", str(bar)], audio)
    # Playing (silence) for a second before the edit.
    while not os.path.exists(audio) or os.path.getsize(audio) < 44100 * 4:
        drain(master)
        if process.poll() is not None:
            return None
        time.sleep(0.01)
    written = os.path.getsize(audio)
    saved = time.monotonic()
    open(source, "w").write(text)
    heard = wait_for_sound(process, master, audio, written)
    stop(process, master)
    return None if heard is None else heard - saved


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--songc", action="append", help="songc binary (repeatable)")
    parser.add_argument("--song", default="song/song.yaml")
    parser.add_argument("--bars", default="5,60,110")
    parser.add_argument("--watch-bar", default="60")
    parser.add_argument("--rounds", type=int, default=1,
                        help="measure the binaries in turn this many times")
    options = parser.parse_args()
    binaries = options.songc or ["build/songc/songc"]
    bars = [int(b) for b in options.bars.split(",") if b]
    with tempfile.TemporaryDirectory() as scratch:
        for songc in binaries * options.rounds:
            figures = []
            for bar in bars:
                t = first_sound(songc, options.song, bar, scratch)
                figures.append(f"--from {bar}: " + ("no sound" if t is None else f"{t:.2f} s"))
            t = save_to_sound(songc, options.song, options.watch_bar, scratch)
            figures.append(f"--watch --from {options.watch_bar} save to sound: " +
                           ("no sound" if t is None else f"{t:.2f} s"))
            print(f"{songc}: first sound " + ", ".join(figures), flush=True)


if __name__ == "__main__":
    main()
