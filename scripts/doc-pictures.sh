#!/usr/bin/env bash
# Renders the pictures of docs/markup.md from the examples beside them, with the program's own
# painter: `bash scripts/doc-pictures.sh [BUILD_DIR]` after a build.
set -euo pipefail
build=${1:-build}
render="$build/bin/lanternix-render"
state=projecting=true,fontSize=44,bkColor=#14213d,txtColor=#ffffff,hiColor=#ffd166
for example in styles chords breaks; do
  "$render" --state "$state" --text "docs/examples/$example.txt" --size 960x300 \
    --out "docs/img/markup-$example.png"
done
"$render" --state "$state,wordToHighlight=4" --text docs/examples/chords.txt --size 960x300 \
  --out docs/img/markup-highlight.png
"$render" --state "$state,akkordNotation=1,akkordOptionalSeventh=true" \
  --text docs/examples/chords.txt --size 960x300 --out docs/img/markup-chords-textual.png
