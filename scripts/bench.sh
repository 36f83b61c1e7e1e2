#!/usr/bin/env bash
# Runs every benchmark executable; each ends by printing its figures beside the floors it measured.
set -euo pipefail
build=${1:-build}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
status=0
for b in "$build"/bin/lanternix_bench_*; do
  [ -x "$b" ] || continue
  case "$b" in *_bare_window|*_bare_screens) continue ;; esac
  echo "== $(basename "$b")"
  "$b" --benchmark_color=false || status=1
done
exit $status
