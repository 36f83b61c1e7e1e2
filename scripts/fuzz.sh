#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds,
# starting from the seeds in tests/data/fuzz and keeping what it finds in build-fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=build-fuzz
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DLANTERNIX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    $(command -v ccache >/dev/null 2>&1 && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) >/dev/null
fi
cmake --build "$dir" >/dev/null
for target in packet_parser state_record text_record image_record camera_signal line_markup chord \
    user_directory text_layout kotta_commands kotta_layout sender_allow_list picture_decoder \
    tonarix_source tonarix_svg svg_path; do
  corpus="$dir/corpus/$target"
  mkdir -p "$corpus"
  seeds="tests/data/fuzz/$target"
  echo "fuzz_$target: ${seconds}s"
  "$dir/bin/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) 2>"$dir/fuzz_$target.log" \
    || { tail -n 40 "$dir/fuzz_$target.log"; echo "fuzz_$target found a failure"; exit 1; }
  grep -E 'stat::number_of_executed_units' "$dir/fuzz_$target.log" | sed 's/^/  /'
done
echo "fuzzing: no failures"
