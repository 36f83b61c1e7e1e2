#!/usr/bin/env bash
# Renders the pictures of docs/markup.md, docs/notation.md and docs/chant.md from the examples
# beside them, with the program's own painter: `bash scripts/doc-pictures.sh [BUILD_DIR]` after
# a build.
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

# docs/notation.md: the same colours with notation shown; each example at the size it needs.
notation=$state,useKotta=true,useAkkord=true
for example in first:960x300 pitches:1280x300 clefs:960x300 durations:960x360 \
    accidentals:960x360 beams:960x360 compact:960x300 barlines:960x500 rows:960x640 \
    chords:960x300 words:960x300; do
  name=${example%%:*}
  "$render" --state "$notation" --text "docs/examples/notation-$name.txt" --size "${example#*:}" \
    --out "docs/img/notation-$name.png"
done
"$render" --state "$notation,inverzKotta=true,kottaArany=70" --text docs/examples/notation-first.txt \
  --size 960x300 --out docs/img/notation-first-inverse.png

# docs/chant.md: chant frames, engraved by the chant engine (the picture waits for it); each
# example at the size it needs, the title hidden where the text names the example.
chant=projecting=true,fontSize=40,bkColor=#14213d,txtColor=#ffffff
for example in first:960x300 pitches:800x380 clefs:1100x300 neumes:1920x300 shapes:1920x300 \
    accidentals:960x300 bars:960x300 initial:960x300; do
  name=${example%%:*}
  "$render" --state "$chant,hideTitle=true" --text "docs/examples/chant-$name.txt" \
    --size "${example#*:}" --out "docs/img/chant-$name.png"
done
for example in rows verse psalm psalm-hu; do
  "$render" --state "$chant,titleSize=12" --text "docs/examples/chant-$example.txt" \
    --size 1280x720 --out "docs/img/chant-$example.png"
done
"$render" --state "$chant,titleSize=12,hCenter=true,vCenter=true" \
  --text docs/examples/chant-verse.txt --size 1280x720 --out docs/img/chant-verse-centred.png
"$render" --state "$chant,titleSize=12" --text docs/examples/chant-verse.txt --size 1280x720 \
  --first-paint --out docs/img/chant-verse-first-paint.png
