#!/usr/bin/env bash
# Builds the engine's tests with ThreadSanitizer (preset tsan, build/tsan) and runs those in which
# several threads call the engine while it plays.
# Usage: run_tsan.sh <source folder>
set -euo pipefail
cd "$1"
mkdir -p build/tsan
if ! cmake --preset tsan >build/tsan/configure.log 2>&1; then
    cat build/tsan/configure.log
    exit 1
fi
if ! cmake --build build/tsan -j 4 --target quavrel_engine_test quavrel_render_test \
        >build/tsan/haptics_build.log 2>&1; then
    grep -E -B2 -A12 'error|Error' build/tsan/haptics_build.log | head -100
    exit 1
fi
KV_LOG_QUIET=1 ctest --test-dir build/tsan \
    -R '^(Engine\.(F0CallsAndInitialisationDuringPlayback|OnlyQueuingCallsWaitForThePlayingCommand)|Render\.CallsAndStopsFromSeveralThreads)$' \
    --output-on-failure --timeout 300
