#!/usr/bin/env bash
# Renders one pass of the embedded song (plus its tail) with zumq-render and draws its
# spectrogram into docs/song.png.
#   scripts/song_picture.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
render="$build/zumq-render"
[ -x "$render" ] || { echo "no $render: build first (./run build)" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is needed for the picture" >&2; exit 1; }

wav=$(mktemp --suffix=.wav)
trap 'rm -f "$wav"' EXIT
"$render" --stats -o "$wav"
mkdir -p docs
sox "$wav" -n remix 1,2 spectrogram -x 1600 -y 513 -z 96 \
    -t "Harbour Lights, the song zumq plays" -c "one pass and its tail, rendered by zumq-render" \
    -o docs/song.png
echo "wrote docs/song.png"
