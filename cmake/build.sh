#!/usr/bin/env bash
# Configures (once) and builds the project quietly; prints output only when
# something fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/bootstrap.sh"
build="$here/build"
log="$build/build.log"
mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
    if ! cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
            -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1; then
        cat "$log" >&2
        exit 2
    fi
fi
if ! cmake --build "$build" -j"$(nproc)" >"$log" 2>&1; then
    cat "$log" >&2
    exit 2
fi
