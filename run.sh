#!/bin/sh
# Installs what the machine lacks, builds in Release and runs the player with the arguments
# given: ./run.sh -w out.wav exports the song, ./run.sh plays it.
set -eu
cd "$(dirname "$0")"
./setup.sh build
exec ./build/songsynth "$@"
