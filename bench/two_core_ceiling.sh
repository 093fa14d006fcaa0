#!/bin/bash
# How much faster two threads could be on this machine, beside how much faster they are.
#
#   bench/two_core_ceiling.sh [turns] [player]
#
# Each turn exports the song three ways, one after another: on one thread alone; twice at once,
# each on one thread (work that shares nothing: what the two cores give now); and once on two
# threads. On a machine shared with other work the cores' speeds drift from minute to minute, so
# compare the two ratios of one turn, not figures from different turns. A virtual machine's cores
# may also move closer together or further apart on the host: each turn starts and ends with a
# cache line's round trip between the two cores (songsynth_core_round_trip, beside the player).
set -euo pipefail
turns=${1:-3}
player=${2:-"$(dirname "$0")/../build/songsynth"}
roundTrip="$(dirname "$player")/songsynth_core_round_trip"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { /usr/bin/time -f "%e" -o "$1" "${@:2}" >/dev/null 2>&1; tail -1 "$1"; }

trip() { { [[ -x "$roundTrip" ]] && "$roundTrip" 2>/dev/null | sed 's/.* takes //'; } || echo "?"; }

for ((turn = 1; turn <= turns; ++turn)); do
    before=$(trip)
    alone=$(SONGSYNTH_THREADS=1 seconds "$work/alone" "$player" -w "$work/alone.wav")
    SONGSYNTH_THREADS=1 /usr/bin/time -f "%e" -o "$work/a" "$player" -w "$work/a.wav" >/dev/null 2>&1 &
    SONGSYNTH_THREADS=1 /usr/bin/time -f "%e" -o "$work/b" "$player" -w "$work/b.wav" >/dev/null 2>&1 &
    wait
    a=$(tail -1 "$work/a")
    b=$(tail -1 "$work/b")
    two=$(SONGSYNTH_THREADS=2 seconds "$work/two" "$player" -w "$work/two.wav")
    after=$(trip)
    python3 -c "
alone, a, b, two = $alone, $a, $b, $two
print(f'one thread {alone:.2f} s; two at once {a:.2f} s and {b:.2f} s: the cores give '
      f'{2 * alone / max(a, b):.2f}x; two threads {two:.2f} s: {alone / two:.2f}x; '
      'round trip $before, then $after')"
done
