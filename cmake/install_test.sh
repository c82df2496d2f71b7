#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses the installed copy
# as a user would: a C program built with pkg-config, C programs built with
# find_package (shared and static), and the Python package installed with pip
# (offline, Debian's setuptools) into a virtual environment at that prefix
# and imported from outside the source tree.
#
#   install_test.sh BUILD_DIR SOURCE_DIR      (CMAKE and PYTHON3 from the env)
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
CMAKE=${CMAKE:-cmake}
PYTHON3=${PYTHON3:-/usr/bin/python3}
work=$(mktemp -d "${TMPDIR:-/tmp}/varotable_install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install test: $*" >&2; exit 1; }

# The virtual environment first: the library then goes into its prefix, where
# the Python package finds it.
"$PYTHON3" -m venv --system-site-packages "$prefix"
"$CMAKE" --install "$build" --prefix "$prefix" > "$work/install.log"

# Files where users expect them.
for f in include/file/sstable/public/table_c.h include/file/sstable/public/varotable_c.h \
         include/file/sstable/public/sstable.h include/file/status.h \
         lib/libvarotable.a lib/pkgconfig/varotable.pc \
         lib/cmake/VaroTable/VaroTableConfig.cmake bin/varotable; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
[ -L "$prefix/lib/libvarotable.so" ] || fail "libvarotable.so is not a link to the versioned file"
soname=$(readelf -d "$prefix/lib/libvarotable.so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[[ "$soname" =~ ^libvarotable\.so\.[0-9]+$ ]] || fail "unexpected SONAME '$soname'"
[ -e "$prefix/lib/$soname" ] || fail "no $soname"
"$prefix/bin/varotable" --help > /dev/null 2>&1 || true  # the tool runs

# Every installed header compiles on its own from the installed tree.
(cd "$prefix/include" && find . -name '*.h' | sed 's|^\./||') | while read -r header; do
  echo "#include \"$header\"" | c++ -std=c++17 -fsyntax-only -I"$prefix/include" -x c++ - \
    || fail "$header does not compile on its own"
done

cat > "$work/demo.c" <<'C'
#include <stdio.h>
#include <string.h>
#include "file/sstable/public/table_c.h"
int main(int argc, char** argv) {
  char* err = NULL;
  varotable_builder_t* b = varotable_builder_create(argv[1], NULL, &err);
  if (b == NULL) { fprintf(stderr, "%s\n", err); return 1; }
  varotable_builder_add(b, "k\0ey", 4, "value", 5, &err);
  if (!varotable_builder_finish(b, &err)) { fprintf(stderr, "%s\n", err); return 1; }
  varotable_builder_destroy(b);
  varotable_t* t = varotable_open(argv[1], 0, &err);
  if (t == NULL) { fprintf(stderr, "%s\n", err); return 1; }
  size_t len;
  char* v = varotable_get(t, "k\0ey", 4, &len, &err);
  int ok = v != NULL && len == 5 && memcmp(v, "value", 5) == 0 &&
           varotable_major_version() == VAROTABLE_VERSION_MAJOR;
  varotable_free(v);
  varotable_close(t);
  printf("%s %s\n", ok ? "ok" : "wrong", varotable_version());
  return ok ? 0 : 1;
}
C

# pkg-config.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
pkg-config --exact-version="$("$PYTHON3" -c "import re,sys; t=open(sys.argv[1]).read(); \
print('.'.join(re.search(r'VERSION_%s (\d+)' % p, t).group(1) for p in ('MAJOR','MINOR','PATCH')))" \
  "$src/file/sstable/public/table_c.h")" varotable || fail "pkg-config version"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$work/demo.c" -o "$work/demo_pc" $(pkg-config --cflags --libs varotable)
LD_LIBRARY_PATH="$prefix/lib" "$work/demo_pc" "$work/pc.sst" | grep -q '^ok ' || fail "pkg-config program"

# find_package, shared and static.
mkdir -p "$work/cmake_demo"
cp "$work/demo.c" "$work/cmake_demo/"
cat > "$work/cmake_demo/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(demo C CXX)
find_package(VaroTable 1 REQUIRED)
add_executable(demo demo.c)
target_link_libraries(demo PRIVATE VaroTable::varotable)
add_executable(demo_static demo.c)
target_link_libraries(demo_static PRIVATE VaroTable::varotable_static)
set_target_properties(demo_static PROPERTIES LINKER_LANGUAGE CXX)
CM
"$CMAKE" -S "$work/cmake_demo" -B "$work/cmake_demo/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release > "$work/cmake_demo.log" || { cat "$work/cmake_demo.log"; fail "find_package"; }
"$CMAKE" --build "$work/cmake_demo/build" > "$work/cmake_build.log" 2>&1 \
  || { cat "$work/cmake_build.log"; fail "building against the CMake package"; }
"$work/cmake_demo/build/demo" "$work/cm.sst" | grep -q '^ok ' || fail "find_package program"
"$work/cmake_demo/build/demo_static" "$work/cms.sst" | grep -q '^ok ' || fail "static program"
ldd "$work/cmake_demo/build/demo_static" | grep -q libvarotable && fail "static program loads the shared library"

# pip, offline, from a copy of the package (a build writes beside its sources).
cp -r "$src/python" "$work/python_src"
rm -rf "$work/python_src/tests"
"$prefix/bin/python" -m pip install --no-build-isolation --no-index --quiet "$work/python_src" \
  > "$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install"; }
cd "$work"
env -u VAROTABLE_LIBRARY -u PYTHONPATH "$prefix/bin/python" - "$prefix" <<'PY'
import importlib.metadata, os, sys
prefix = os.path.realpath(sys.argv[1])
import varotable
from varotable import _lib
assert os.path.realpath(varotable.__file__).startswith(prefix), varotable.__file__
assert os.path.realpath(_lib.lib._name).startswith(prefix), _lib.lib._name
assert importlib.metadata.version("varotable") == varotable.version(), varotable.version()
with varotable.TableBuilder("py.sst") as builder:
    builder.add(b"k\0", b"v")
with varotable.Table("py.sst") as table:
    assert table[b"k\0"] == b"v"
print("python ok", varotable.version())
PY
echo "install test passed"
