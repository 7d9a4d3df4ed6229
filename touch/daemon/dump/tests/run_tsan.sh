#!/usr/bin/env bash
# Builds the dump tests with ThreadSanitizer (preset tsan, build/tsan) and runs them.
# Usage: run_tsan.sh <source folder>
set -euo pipefail
cd "$1"
mkdir -p build/tsan
if ! cmake --preset tsan >build/tsan/configure.log 2>&1; then
    cat build/tsan/configure.log
    exit 1
fi
if ! cmake --build build/tsan -j 4 --target thp_dump_test >build/tsan/dump_build.log 2>&1; then
    grep -E -B2 -A12 'error|Error' build/tsan/dump_build.log | head -100
    exit 1
fi
KV_LOG_QUIET=1 ctest --test-dir build/tsan \
    -R '^(DumpSizes|DumpParamReset|UtcDate|SingleFrame|ContinuousDump|History|KeyDump)\.' \
    --output-on-failure --timeout 300
