#!/usr/bin/env bash
# Draws the pictures of the settings screen in docs/settings.md from the program's own widgets:
# `bash scripts/settings-pictures.sh [BUILD_DIR] [SIZE] [OUT_DIR]` after a build. The defaults
# write 1280x720 pictures into docs/img; pass 3840x2160 and another folder to look at a 4K screen.
set -euo pipefail
build=${1:-build}
size=${2:-1280x720}
out=${3:-docs/img}
export QT_QPA_PLATFORM=offscreen
for lang in en hu; do
  "$build/bin/lanternix-settings-shots" --lang "$lang" --size "$size" --out "$out"
done
