#!/bin/sh
# Rebuilds the generator and rewrites art/*.png from it.
#   tools/artgen/regenerate.sh [build directory]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$root/build-artgen"}
cmake -S "$root/tools/artgen/standalone" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" veska-artgen >/dev/null
"$build/artgen/veska-artgen" "$root/art"
