#!/usr/bin/env python3
"""Makes the song's drum and voice samples (16-bit mono WAV at 44100 Hz) in this folder.

The drums are synthesised here from sines and a fixed pseudo-random noise sequence, so every run
writes the same bytes. The voice is "hey!" spoken by espeak-ng, resampled with sox, trimmed
and faded. songc encodes every file to GSM 06.10 when it compiles the song; each file is a whole
number of 320-sample GSM blocks long (24 to 32 blocks), so nothing is padded.

It also makes the rest of the drum kit that `songc import` gives the drum tracks of a MIDI file,
made the same way, in ../drums: low, mid and high toms, an open hat, two crashes, a ride and its
bell, a tambourine, a cowbell, a shaker, claves and a side stick. The kit's kick, snare, hat and
clap are the four drums above; songc embeds them all.

The WAV files are committed: building the song needs neither this script, sox nor espeak-ng.
Usage: python3 make_samples.py
"""
import math
import os
import subprocess
import struct
import tempfile
import wave

RATE = 44100
BLOCK = 320  # samples per GSM 06.10 block
HERE = os.path.dirname(os.path.abspath(__file__))


class Noise:
    """A 32-bit linear congruential generator giving values in -1..1."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state / 2147483648.0 - 1.0


class Resonator:
    """A two-pole resonator: radius r (below 1, the closer the longer it rings) at f Hz."""

    def __init__(self, r, f):
        self.a1 = 2.0 * r * math.cos(2.0 * math.pi * f / RATE)
        self.a2 = -r * r
        self.y1 = self.y2 = 0.0

    def step(self, x):
        y = x + self.a1 * self.y1 + self.a2 * self.y2
        self.y2, self.y1 = self.y1, y
        return y


def write_wav(name, samples, blocks, folder=HERE):
    assert len(samples) == blocks * BLOCK, (name, len(samples))
    peak = max(abs(s) for s in samples)
    with wave.open(os.path.join(folder, name), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        frames = b"".join(
            struct.pack("<h", max(-32768, min(32767, round(s * 32767.0)))) for s in samples)
        out.writeframes(frames)
    print(f"{name}: {len(samples)} samples ({blocks} blocks), peak {peak:.3f}")


def fade_tail(samples, fade_samples):
    """Fades the last fade_samples samples to silence (a raised-cosine ramp)."""
    n = len(samples)
    for i in range(fade_samples):
        g = 0.5 + 0.5 * math.cos(math.pi * (i + 1) / fade_samples)
        samples[n - fade_samples + i] *= g
    return samples


def kick(blocks=32):
    n = blocks * BLOCK
    noise = Noise(1)
    out = []
    phase = 0.0
    for i in range(n):
        t = i / RATE
        freq = 46.0 + 120.0 * math.exp(-t / 0.028)  # pitch drops from 166 Hz to 46 Hz
        phase += 2.0 * math.pi * freq / RATE
        body = math.sin(phase) * math.exp(-t / 0.11)
        click = noise.next() * math.exp(-t / 0.0015) * 0.35
        out.append(0.88 * math.tanh(1.4 * (body + click)) / math.tanh(1.4))
    return fade_tail(out, 900)


def snare(blocks=26):
    n = blocks * BLOCK
    noise = Noise(2)
    out = []
    lowpass = 0.0
    previous = 0.0
    for i in range(n):
        t = i / RATE
        tone = (math.sin(2.0 * math.pi * 182.0 * t) + 0.6 * math.sin(2.0 * math.pi * 331.0 * t))
        tone *= math.exp(-t / 0.035) * 0.5
        white = noise.next()
        lowpass += 0.45 * (white - lowpass)  # soften the very top
        high = lowpass - previous * 0.6  # and thin out the lows
        previous = lowpass
        rattle = high * math.exp(-t / 0.055) * 0.75
        out.append(0.8 * math.tanh(1.2 * (tone + rattle)))
    return fade_tail(out, 700)


# Six detuned square waves, the metallic part of a classic analogue hat; the kit's hats and crash
# share them (the crash a little higher).
HAT_FREQS = [205.3, 304.4, 369.6, 522.7, 540.0, 800.0]


def sizzle(n, seed, freqs, ratio, metal_mix, noise_mix):
    """Yields (t, y): square waves at freqs * ratio and noise, through a second-order difference,
    a steep high-pass that leaves the sizzle."""
    noise = Noise(seed)
    x1 = x2 = 0.0
    for i in range(n):
        t = i / RATE
        metal = sum(1.0 if math.sin(2.0 * math.pi * f * ratio * t) >= 0.0 else -1.0
                    for f in freqs) / 6.0
        x = metal_mix * metal + noise_mix * noise.next()
        y = x - 2.0 * x1 + x2
        x2, x1 = x1, x
        yield t, y


def hat(blocks=24):
    out = [0.42 * y * (math.exp(-t / 0.022) + 0.12 * math.exp(-t / 0.09))
           for t, y in sizzle(blocks * BLOCK, 3, HAT_FREQS, 1.9, 0.6, 0.5)]
    return fade_tail(out, 600)


def clap(blocks=26):
    n = blocks * BLOCK
    noise = Noise(4)
    resonator = Resonator(0.985, 1100.0)  # shapes the noise around 1.1 kHz
    bursts = [0.0, 0.009, 0.019, 0.030]
    out = []
    for i in range(n):
        t = i / RATE
        env = 0.0
        for k, start in enumerate(bursts):
            if t >= start:
                tau = 0.004 if k < len(bursts) - 1 else 0.06
                env = max(env, math.exp(-(t - start) / tau))
        out.append(resonator.step(noise.next() * env))
    peak = max(abs(s) for s in out)
    out = [0.8 * s / peak for s in out]
    return fade_tail(out, 700)


def tom(blocks=30, base=98.0, sweep=60.0, seed=5):
    """A tom whose pitch falls from base + sweep to base Hz; the default is the mid tom."""
    n = blocks * BLOCK
    noise = Noise(seed)
    out = []
    phase = 0.0
    for i in range(n):
        t = i / RATE
        freq = base + sweep * math.exp(-t / 0.05)  # a slower, higher sweep than the kick's
        phase += 2.0 * math.pi * freq / RATE
        body = math.sin(phase) * math.exp(-t / 0.16)
        skin = noise.next() * math.exp(-t / 0.004) * 0.25
        out.append(0.8 * math.tanh(1.2 * (body + skin)) / math.tanh(1.2))
    return fade_tail(out, 900)


def open_hat(blocks=48):
    """The hat's metal and sizzle with a long decay."""
    out = [0.36 * y * math.exp(-t / 0.14)
           for t, y in sizzle(blocks * BLOCK, 6, HAT_FREQS, 1.9, 0.6, 0.5)]
    return fade_tail(out, 1500)


def crash(blocks=96, seed=7, freqs=(233.0, 346.1, 411.9, 587.3, 622.8, 900.2), ratio=2.3,
          decay=0.35):
    """Bright noise through the hat's high-pass, with a slow decay and a softened onset."""
    out = [0.3 * y * min(1.0, t / 0.002) * math.exp(-t / decay)
           for t, y in sizzle(blocks * BLOCK, seed, freqs, ratio, 0.35, 0.8)]
    return fade_tail(out, 4000)


def normalised(samples, peak):
    """The samples scaled so that their largest magnitude is peak."""
    top = max(abs(s) for s in samples)
    return [peak * s / top for s in samples]


def partials(t, freqs, amps):
    return sum(a * math.sin(2.0 * math.pi * f * t) for f, a in zip(freqs, amps))


def ride(blocks=128):
    """A ping of inharmonic partials over a quiet, long sizzle: the stick on the ride's bow."""
    freqs = [297.1, 431.6, 503.8, 661.2, 718.5, 977.4]
    out = [0.5 * y * min(1.0, t / 0.001) * (0.35 * math.exp(-t / 0.02) + 0.65 * math.exp(-t / 0.7))
           + partials(t, [3150.0, 4390.0, 5270.0], [0.12, 0.08, 0.05]) * math.exp(-t / 0.3)
           for t, y in sizzle(blocks * BLOCK, 8, freqs, 2.1, 0.7, 0.25)]
    return fade_tail(normalised(out, 0.55), 4000)


def ride_bell(blocks=96):
    """The ride's bell: strong, slowly decaying partials with a little of the ride's sizzle."""
    freqs = [297.1, 431.6, 503.8, 661.2, 718.5, 977.4]
    out = [partials(t, [1187.0, 1733.0, 2641.0, 3322.0], [0.5, 0.35, 0.25, 0.15])
           * math.exp(-t / 0.45) + 0.25 * y * math.exp(-t / 0.15)
           for t, y in sizzle(blocks * BLOCK, 11, freqs, 2.1, 0.6, 0.2)]
    return fade_tail(normalised(out, 0.6), 3000)


def tambourine(blocks=40):
    """Jingles: high metal and noise in two quick shakes, the second softer."""
    freqs = [1210.0, 1630.0, 2170.0, 2590.0, 3020.0, 3460.0]
    out = []
    for t, y in sizzle(blocks * BLOCK, 12, freqs, 1.0, 0.5, 0.6):
        env = math.exp(-t / 0.06)
        if t >= 0.018:
            env += 0.5 * math.exp(-(t - 0.018) / 0.08)
        out.append(y * env)
    return fade_tail(normalised(out, 0.5), 1200)


def cowbell(blocks=32):
    """Two square waves at 587 and 845 Hz through a resonator at 800 Hz, a short then a longer
    decay, as analogue cowbells are made."""
    n = blocks * BLOCK
    resonator = Resonator(0.97, 800.0)
    out = []
    for i in range(n):
        t = i / RATE
        x = sum(1.0 if math.sin(2.0 * math.pi * fr * t) >= 0.0 else -1.0 for fr in (587.0, 845.0))
        x *= 0.6 * math.exp(-t / 0.012) + 0.4 * math.exp(-t / 0.11)
        out.append(resonator.step(0.05 * x))
    return fade_tail(normalised(out, 0.6), 1200)


def shaker(blocks=24):
    """High-passed noise that swells for 15 ms and dies away: one shake of maracas."""
    out = [y * min(1.0, t / 0.015) * math.exp(-max(0.0, t - 0.015) / 0.035)
           for t, y in sizzle(blocks * BLOCK, 13, HAT_FREQS, 3.0, 0.1, 0.9)]
    return fade_tail(normalised(out, 0.45), 800)


def claves(blocks=24):
    """A hard wooden click: a 2.5 kHz tone with a faint overtone, gone in a few tens of ms."""
    out = [partials(t, [2490.0, 6120.0], [1.0, 0.15]) * math.exp(-t / 0.022)
           for t in (i / RATE for i in range(blocks * BLOCK))]
    return fade_tail(normalised(out, 0.7), 600)


def side_stick(blocks=24):
    """The stick on the snare's rim: a knock at 420 Hz and a resonant noise click at 1.7 kHz."""
    n = blocks * BLOCK
    noise = Noise(14)
    resonator = Resonator(0.96, 1700.0)
    out = []
    for i in range(n):
        t = i / RATE
        y = resonator.step(noise.next() * math.exp(-t / 0.002))
        out.append(0.1 * y + math.sin(2.0 * math.pi * 420.0 * t) * math.exp(-t / 0.018))
    return fade_tail(normalised(out, 0.7), 600)


def voice(blocks=32):
    """'hey!' from espeak-ng, at 44100 Hz, trimmed to the length of `blocks` GSM blocks."""
    n = blocks * BLOCK
    with tempfile.TemporaryDirectory() as tmp:
        spoken = os.path.join(tmp, "spoken.wav")
        resampled = os.path.join(tmp, "resampled.wav")
        subprocess.run(["espeak-ng", "-v", "en-us", "-p", "70", "-s", "240", "-a", "180",
                        "-w", spoken, "hey!"], check=True)
        subprocess.run(["sox", spoken, "-r", str(RATE), "-b", "16", "-c", "1", resampled,
                        "silence", "1", "0.002", "1%", "gain", "-n", "-1"], check=True)
        with wave.open(resampled, "rb") as w:
            raw = w.readframes(w.getnframes())
    samples = [v / 32768.0 for (v,) in struct.iter_unpack("<h", raw)]
    samples = (samples + [0.0] * n)[:n]
    return fade_tail(samples, 1500)


def main():
    write_wav("kick.wav", kick(), 32)
    write_wav("snare.wav", snare(), 26)
    write_wav("hat.wav", hat(), 24)
    write_wav("clap.wav", clap(), 26)
    drums = os.path.join(HERE, "..", "drums")
    os.makedirs(drums, exist_ok=True)
    write_wav("tom.wav", tom(), 30, drums)
    write_wav("openhat.wav", open_hat(), 48, drums)
    write_wav("crash.wav", crash(), 96, drums)
    write_wav("lowtom.wav", tom(32, 72.0, 45.0, 9), 32, drums)
    write_wav("hightom.wav", tom(28, 140.0, 80.0, 10), 28, drums)
    write_wav("crash2.wav", crash(112, 15, (251.0, 361.7, 437.2, 602.9, 655.1, 951.3), 2.6, 0.5),
              112, drums)
    write_wav("ride.wav", ride(), 128, drums)
    write_wav("ridebell.wav", ride_bell(), 96, drums)
    write_wav("tambourine.wav", tambourine(), 40, drums)
    write_wav("cowbell.wav", cowbell(), 32, drums)
    write_wav("shaker.wav", shaker(), 24, drums)
    write_wav("claves.wav", claves(), 24, drums)
    write_wav("sidestick.wav", side_stick(), 24, drums)
    write_wav("hey.wav", voice(), 32)  # last: it needs espeak-ng and sox


if __name__ == "__main__":
    main()
