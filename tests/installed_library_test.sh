#!/usr/bin/env bash
# The library as its users meet it: installed from the build by `cmake --install` into a staged
# tree, then examples/library/read_face.cpp built against that tree alone twice, through
# find_package and through pkg-config. Each build reads the example, a gzip and a compress copy
# of it and a damaged picture, whose message must be the program's.
#   tests/installed_library_test.sh BUILD SOURCE FACEGRAY
set -euo pipefail
build=$1
source=$2
facegray=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

stage=$work/stage
for component in library development; do
  DESTDIR=$stage cmake --install "$build" --component "$component" >/dev/null
done
prefix=$(cmake -L -N "$build" 2>/dev/null | sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p')
root=$stage$prefix
pc_folder=$(dirname "$(find "$root" -name facegray.pc)")
libdir=$(dirname "$pc_folder")

cmake -S "$source/examples/library" -B "$work/through-cmake" -DCMAKE_PREFIX_PATH="$root" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
cmake --build "$work/through-cmake" >/dev/null
flags=$(PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_PATH=$pc_folder PKG_CONFIG_LIBDIR=$pc_folder \
  pkg-config --cflags --libs facegray)
# shellcheck disable=SC2086
c++ -std=c++20 -o "$work/through-pkg-config" "$source/examples/library/read_face.cpp" $flags

example=$work/example.fs
cp "$source/examples/grace_hopper.fs" "$example"
gzip -c "$example" > "$work/example.fs.gz"
compress -c "$example" > "$work/example.fs.Z"
damaged=$work/damaged.fs
cp "$source/fuzz/corpus/short_raster.fs" "$damaged"
message=$("$facegray" "$damaged" 2>&1 >/dev/null || true)

expected_picture() {
  printf '%s: 96x128, shown at 108x128, mean gray 88\n' "$1"
  printf '  FirstName: Grace\n  LastName: Hopper\n  E-mail: grace.hopper@example.org\n'
}
expected=$(for input in "$example" "$work/example.fs.gz" "$work/example.fs.Z"; do
  expected_picture "$input"
done)
for reader in "$work/through-cmake/read_face" "$work/through-pkg-config"; do
  if [ -n "$(LD_LIBRARY_PATH=$libdir ldd "$reader" | grep libfacegray | grep -v "$libdir/")" ]; then
    echo "$reader doesn't take the library from the staged tree: $(ldd "$reader")" >&2
    exit 1
  fi
  status=0
  LD_LIBRARY_PATH=$libdir "$reader" "$example" "$work/example.fs.gz" "$work/example.fs.Z" \
    "$damaged" > "$work/out" 2> "$work/err" || status=$?
  if [ "$status" -ne 1 ] || [ "$(cat "$work/out")" != "$expected" ] ||
     [ "$(cat "$work/err")" != "$damaged: ${message#facegray: }" ]; then
    echo "$reader: status $status, output:" >&2
    cat "$work/out" "$work/err" >&2
    echo "expected status 1, output:" >&2
    echo "$expected" >&2
    echo "$damaged: ${message#facegray: }" >&2
    exit 1
  fi
done
echo "read_face built through find_package and pkg-config reads the staged library"
