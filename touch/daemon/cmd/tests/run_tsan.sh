#!/usr/bin/env bash
# Builds command tests with ThreadSanitizer (preset tsan, build/tsan) and runs them.
# Usage: run_tsan.sh <source folder> [<test program> <ctest name pattern>]
# Without a program: the command tests and their concurrency test.
set -euo pipefail
cd "$1"
targets=(thp_cmd_test thp_cmd_concurrency_test)
pattern='^(CmdProcess|CmdModes|CmdConcurrency)\.'
log=build/tsan/cmd_build.log
if [ $# -ge 3 ]; then
    targets=("$2")
    pattern=$3
    log="build/tsan/$2_build.log"
fi
mkdir -p build/tsan
if ! cmake --preset tsan >build/tsan/configure.log 2>&1; then
    cat build/tsan/configure.log
    exit 1
fi
if ! cmake --build build/tsan -j "$(nproc)" --target "${targets[@]}" >"$log" 2>&1; then
    grep -E -B2 -A12 'error|Error' "$log" | head -100
    exit 1
fi
KV_LOG_QUIET=1 ctest --test-dir build/tsan -R "$pattern" --output-on-failure --timeout 300
