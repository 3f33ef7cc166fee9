#!/usr/bin/env bash
# Installs the library from build directory $1 into a staging prefix, then
# builds and runs the consumer through find_package, add_subdirectory and
# pkg-config, and checks that asking for another major version fails and
# that only the public API is exported.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/stage" >/dev/null
# The staged tree is moved before use: nothing may depend on the prefix it
# was installed to.
mv "$work/stage" "$work/prefix"
prefix="$work/prefix"
libdir=$(dirname "$(find "$prefix" -name 'libvelmora.so' | head -n 1)")

echo "== consumer through find_package"
cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake/consumer"

echo "== consumer through add_subdirectory"
cmake -S "$here" -B "$work/subdir" -G Ninja -DVELMORA_SOURCE_DIR="$here/../.." >/dev/null
cmake --build "$work/subdir" >/dev/null
"$work/subdir/consumer"

echo "== consumer through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++17 "$here/main.cpp" -o "$work/consumer-pc" $(pkg-config --cflags --libs velmora)
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
test "$(pkg-config --modversion velmora)" = "$version"

echo "== an incompatible major version is refused"
if cmake -S "$here" -B "$work/cmake-v2" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
     -DVELMORA_CONSUMER_VERSION=2 >/dev/null 2>&1; then
  echo "find_package(Velmora 2) unexpectedly succeeded" >&2
  exit 1
fi
echo "refused as expected"

echo "== only the public API is exported"
# Members of Velmora classes only: a name with a return type in front is a
# template instantiated from elsewhere, such as the standard library.
leaked=$(nm -DC --defined-only "$libdir/libvelmora.so" | awk '{ $1 = ""; $2 = ""; print }' \
  | sed 's/^ *//' \
  | grep -v -E '^Velmora::[A-Za-z0-9_]+::[^ (]+(\(|$)|^(typeinfo|vtable|VTT) (for|name for) Velmora::' || true)
if [ -n "$leaked" ]; then
  echo "symbols outside Velmora:: in the dynamic symbol table:" >&2
  echo "$leaked" >&2
  exit 1
fi
readelf -d "$libdir/libvelmora.so" | grep -q "SONAME.*libvelmora.so.${version%%.*}\\]" || { echo "wrong SONAME" >&2; exit 1; }
echo "consumer checks passed"
