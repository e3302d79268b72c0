#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan, and runs each for a bounded
# time on top of its committed seed corpus. Any crash, sanitizer report or mismatch fails.
# Usage: .ci/fuzz.sh [build-dir]   (FUZZ_SECONDS sets the time per target, default 60)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}

cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
    echo "fuzz.sh: no clang++ (apt-get install clang-14 libclang-rt-14-dev)" >&2
    exit 1
fi
cmake -S . -B "$build" -DDUSK_FUZZ=ON -DDUSK_TESTS=OFF -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j2 --target fuzz_avr_decode fuzz_avr_frame

for target in avr_decode avr_frame; do
    # New inputs go to a scratch corpus; the committed seeds stay as they are.
    work="$build/fuzz-runs/$target"
    mkdir -p "$work/corpus" "$work/artifacts"
    # Replies must reach past the 256-byte log; fifty frames make a long enough run of frames.
    case $target in
        avr_decode) max_len=1024 ;;
        avr_frame) max_len=256 ;;
    esac
    echo "== fuzz_$target for ${seconds}s"
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -max_len="$max_len" -dict=fuzz/avr.dict -artifact_prefix="$work/artifacts/" \
        "$work/corpus" "fuzz/corpus/$target"
done
