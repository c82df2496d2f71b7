#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses the installed copy
# as a user would:
#   - the files where users expect them, headers only under include/varotable/;
#   - the shared library exports only the public interface (no flags, logging
#     or support symbols);
#   - every installed header compiles on its own with -Wall -Wextra -Werror
#     (C++17; the C headers also as C99) and leaves no macro defined beyond
#     its include guard and VAROTABLE_ names;
#   - a C program through pkg-config, shared (run without LD_LIBRARY_PATH)
#     and static, that also routes the library's log lines to a callback;
#   - a C++ program through find_package, shared and static, building a
#     sharded set with every sharding policy and a table with every codec;
#   - a C++ program that links the library beside gflags and glog (which
#     define their own FLAGS_v, LOG and CHECK);
#   - the Python package installed by cmake --install, imported in a virtual
#     environment at the prefix with no environment variable; and pip
#     (offline, with the package's own build backend) into another one.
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
unset LD_LIBRARY_PATH VAROTABLE_LIBRARY PYTHONPATH

# The virtual environment first: cmake --install then puts the Python
# package into its site-packages.
"$PYTHON3" -m venv --system-site-packages "$prefix"
"$CMAKE" --install "$build" --prefix "$prefix" > "$work/install.log"

# Files where users expect them.
inc=$prefix/include/varotable
for f in include/varotable/file/sstable/public/table_c.h \
         include/varotable/file/sstable/public/varotable_c.h \
         include/varotable/file/sstable/public/sstable.h include/varotable/file/status.h \
         lib/libvarotable.a lib/pkgconfig/varotable.pc \
         lib/cmake/VaroTable/VaroTableConfig.cmake bin/varotable; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
for d in file base util; do
  [ ! -e "$prefix/include/$d" ] || fail "include/$d installed outside include/varotable"
done
ls "$prefix"/lib/python3*/site-packages/varotable/__init__.py > /dev/null 2>&1 \
  || fail "the Python package is not in the environment's site-packages"
[ -L "$prefix/lib/libvarotable.so" ] || fail "libvarotable.so is not a link to the versioned file"
soname=$(readelf -d "$prefix/lib/libvarotable.so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[[ "$soname" =~ ^libvarotable\.so\.[0-9]+$ ]] || fail "unexpected SONAME '$soname'"
[ -e "$prefix/lib/$soname" ] || fail "no $soname"
"$prefix/bin/varotable" --help > /dev/null 2>&1 || true  # the tool runs

# Exports: the C functions and the public classes, nothing else.
nm -DC --defined-only "$prefix/lib/libvarotable.so" > "$work/exports.txt"
leaks=$(grep -E 'FLAGS_|fL[A-Z]::|base::[A-Za-z_]+::|[ :]logging::|registerer::|util::|google::' \
          "$work/exports.txt" | grep -vE 'base::ResultCallback2' || true)
[ -z "$leaks" ] || { echo "$leaks" | head -20 >&2; fail "internal symbols exported"; }
grep -q ' varotable_open@@' "$work/exports.txt" || fail "varotable_open not exported"
grep -q ' VaroTableOpen@@' "$work/exports.txt" || fail "VaroTableOpen not exported"
grep -q 'typeinfo for file::SSTable@@' "$work/exports.txt" || fail "no typeinfo of file::SSTable"
grep -q ' varotable::Table::Open(' "$work/exports.txt" || fail "the C++ entry point is not exported"
echo "exported symbols: $(grep -c ' [A-Za-z] ' "$work/exports.txt")"

# Every installed header compiles on its own, warning-free, and defines no
# macro beyond its include guard and the VAROTABLE_ names.
headers=$(cd "$prefix/include" && find varotable -name '*.h' | sort)
# The standard headers they include, alone, give the macros to compare with.
(cd "$prefix/include" && cat $headers) | grep -E '^#include <' | grep -v '<varotable/' \
  | sort -u > "$work/system.cc"
c++ -std=c++17 -dM -E "$work/system.cc" | sort > "$work/macros.before"
for header in $headers; do
  echo "#include <$header>" > "$work/one.cc"
  c++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" "$work/one.cc" \
    || fail "$header does not compile on its own as C++17"
done
for header in varotable/file/sstable/public/table_c.h varotable/file/sstable/public/varotable_c.h; do
  echo "#include <$header>" > "$work/one.c"
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" "$work/one.c" \
    || fail "$header does not compile on its own as C99"
done
for header in $headers; do echo "#include <$header>"; done > "$work/all.cc"
c++ -std=c++17 -dM -E -I"$prefix/include" "$work/all.cc" | sort > "$work/macros.after"
stray=$(comm -13 "$work/macros.before" "$work/macros.after" | awk '{print $2}' \
          | grep -vE '^VAROTABLE_' | grep -vE '^_' || true)
[ -z "$stray" ] || { echo "$stray" >&2; fail "the headers leave macros defined"; }

# A C program: a table written and read back, and the log lines routed to a
# callback (a failed open is reported there at WARNING, not on stderr).
cat > "$work/demo.c" <<'C'
#include <stdio.h>
#include <string.h>
#include <varotable/file/sstable/public/table_c.h>
static int warnings, errors;
static void on_log(void* arg, int level, const char* file, int line, const char* msg) {
  (void)arg; (void)file; (void)line;
  if (level == VAROTABLE_LOG_WARNING && strstr(msg, "missing.sst") != NULL) ++warnings;
  if (level >= VAROTABLE_LOG_ERROR) ++errors;
}
int main(int argc, char** argv) {
  char* err = NULL;
  varotable_set_log_callback(on_log, NULL);
  if (argc < 3) return 2;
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
  if (varotable_open(argv[2], 0, &err) != NULL || err == NULL ||
      strncmp(err, "NotFound: ", 10) != 0) ok = 0;
  varotable_free(err);
  ok = ok && warnings == 1 && errors == 0;
  printf("%s %s\n", ok ? "ok" : "wrong", varotable_version());
  return ok ? 0 : 1;
}
C
run_demo() {  # PROGRAM NAME: runs it, expects "ok" and an empty stderr
  "$1" "$work/$2.sst" "$work/missing.sst" > "$work/$2.out" 2> "$work/$2.err" \
    || { cat "$work/$2.out" "$work/$2.err"; fail "$2 failed"; }
  grep -q '^ok ' "$work/$2.out" || fail "$2 printed $(cat "$work/$2.out")"
  [ ! -s "$work/$2.err" ] || { cat "$work/$2.err"; fail "$2 wrote to stderr"; }
}

# pkg-config: shared (found through the run path), then static.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
pkg-config --exact-version="$("$PYTHON3" -c "import re,sys; t=open(sys.argv[1]).read(); \
print('.'.join(re.search(r'VERSION_%s (\d+)' % p, t).group(1) for p in ('MAJOR','MINOR','PATCH')))" \
  "$src/file/sstable/public/table_c.h")" varotable || fail "pkg-config version"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$work/demo.c" -o "$work/demo_pc" $(pkg-config --cflags --libs varotable)
run_demo "$work/demo_pc" pc
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror "$work/demo.c" -o "$work/demo_pc_static" -static \
  $(pkg-config --cflags --libs --static varotable) 2> "$work/static_link.log" \
  || { cat "$work/static_link.log"; fail "static link through pkg-config"; }
ldd "$work/demo_pc_static" 2>&1 | grep -q libvarotable && fail "static program loads the shared library"
run_demo "$work/demo_pc_static" pc_static

# find_package, shared and static: a C program, and a C++ program that
# builds with every codec and sharding policy through the public classes.
mkdir -p "$work/cmake_demo"
cp "$work/demo.c" "$work/cmake_demo/"
cat > "$work/cmake_demo/policies.cc" <<'CC'
#include <stdio.h>

#include <memory>
#include <string>

#include <varotable/file/sstable/public/codec_table.h>
#include <varotable/file/sstable/public/merged_sstable.h>
#include <varotable/file/sstable/public/sstable.h>
#include <varotable/file/sstable/public/sstable_builder.h>

// Sixteen hexadecimal digits spread over the 64-bit range, as the
// fingerprint-keyed policies read them.
static std::string Key(int i) {
  char key[32];
  snprintf(key, sizeof(key), "%016llx", (unsigned long long)i * 0x028F5C28F5C28F5DULL);
  return key;
}

int main(int argc, char** argv) {
  const std::string dir = argv[1];
  const char* policies[] = {"FingerprintSharding", "DocIDSharding", "DocIDRangeSharding",
                            "SerowWordIDSharding"};
  for (const char* policy : policies) {
    file::SSTableBuildOption option;
    option.SetPath(dir + "/" + policy);
    option.SetShardingPolicy(policy);
    file::ShardingSSTableBuilder builder(2, option, 4 << 20);
    for (int i = 0; i < 100; ++i) builder.Add(Key(i), "v" + Key(i));
    if (!builder.Flush()) { printf("sharded build with %s failed\n", policy); return 1; }
    file::MergedSSTable merged;
    std::string value;
    if (!merged.OpenByPatterns(dir + "/" + policy + "-*-of-00002", file::SSTable::ON_DISK,
                               false) ||
        !merged.Lookup(Key(42), &value) || value != "v" + Key(42)) {
      printf("lookup in the %s set failed\n", policy);
      return 1;
    }
  }
  for (size_t c = 0; c < file::kCodecCount; ++c) {
    const std::string path = dir + "/codec-" + file::kCodecTable[c].name + ".sst";
    file::SSTableBuildOption option;
    option.SetPath(path);
    option.SetCompressionCodec(file::kCodecTable[c].codec);
    file::SingleSSTableBuilder builder(option);
    for (int i = 0; i < 1000; ++i) builder.Add(Key(i), std::string(100, 'x'));
    std::string value;
    std::unique_ptr<file::SSTable> table;
    if (builder.Flush()) table.reset(file::SSTable::Open(path, file::SSTable::ON_DISK));
    if (table == nullptr || !table->Lookup(Key(999), &value) || value != std::string(100, 'x')) {
      printf("codec %s failed\n", file::kCodecTable[c].name);
      return 1;
    }
  }
  printf("ok policies and codecs\n");
  return 0;
}
CC
cat > "$work/cmake_demo/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(demo C CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(VaroTable 1 REQUIRED)
add_executable(demo demo.c)
target_link_libraries(demo PRIVATE VaroTable::varotable)
add_executable(demo_static demo.c)
target_link_libraries(demo_static PRIVATE VaroTable::varotable_static)
add_executable(policies policies.cc)
target_link_libraries(policies PRIVATE VaroTable::varotable)
add_executable(policies_static policies.cc)
target_link_libraries(policies_static PRIVATE VaroTable::varotable_static)
install(TARGETS demo policies)
CM
"$CMAKE" -S "$work/cmake_demo" -B "$work/cmake_demo/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_INSTALL_PREFIX="$work/apps" -DCMAKE_BUILD_TYPE=Release > "$work/cmake_demo.log" \
  || { cat "$work/cmake_demo.log"; fail "find_package"; }
"$CMAKE" --build "$work/cmake_demo/build" > "$work/cmake_build.log" 2>&1 \
  || { cat "$work/cmake_build.log"; fail "building against the CMake package"; }
"$CMAKE" --install "$work/cmake_demo/build" > /dev/null
run_demo "$work/cmake_demo/build/demo" cm
run_demo "$work/cmake_demo/build/demo_static" cm_static
run_demo "$work/apps/bin/demo" cm_installed  # the run path survives installation
ldd "$work/cmake_demo/build/demo_static" | grep -q libvarotable && fail "static program loads the shared library"
for program in policies policies_static; do
  mkdir -p "$work/$program"
  "$work/cmake_demo/build/$program" "$work/$program" > "$work/$program.out" 2>&1 \
    || { cat "$work/$program.out"; fail "$program failed"; }
done
"$work/apps/bin/policies" "$work/policies" > /dev/null 2>&1 || fail "installed policies program"

# Beside gflags and glog, which define FLAGS_v, LOG, CHECK and DEFINE_* of
# their own: no clash when linking, loading or running.
if [ -e /usr/include/glog/logging.h ] && [ -e /usr/include/gflags/gflags.h ]; then
  cat > "$work/glog_demo.cc" <<'CC'
#include <gflags/gflags.h>
#include <glog/logging.h>

#include <memory>
#include <string>

#include <varotable/file/sstable/public/sstable.h>
#include <varotable/file/sstable/public/sstable_builder.h>

DEFINE_string(table, "", "table to write and read");
DEFINE_int32(codec, 4, "codec number");

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);
  CHECK(!FLAGS_table.empty()) << "--table is required";
  file::SSTableBuildOption option;
  option.SetPath(FLAGS_table);
  option.SetCompressionCodec(FLAGS_codec);
  file::SingleSSTableBuilder builder(option);
  builder.Add("key", "value");
  CHECK(builder.Flush());
  std::unique_ptr<file::SSTable> table(file::SSTable::Open(FLAGS_table, file::SSTable::ON_DISK));
  CHECK(table != nullptr);
  std::string value;
  CHECK(table->Lookup("key", &value));
  CHECK_EQ(value, "value");
  VLOG(1) << "verbose from glog";
  printf("ok glog v=%d\n", FLAGS_v);
  return 0;
}
CC
  # shellcheck disable=SC2046
  c++ -std=c++17 -Wall -Werror "$work/glog_demo.cc" -o "$work/glog_demo" \
    $(pkg-config --cflags --libs varotable) -lglog -lgflags \
    || fail "linking beside gflags and glog"
  "$work/glog_demo" --table="$work/glog.sst" --v=1 --logtostderr > "$work/glog.out" 2>&1 \
    || { cat "$work/glog.out"; fail "the gflags/glog program failed"; }
  grep -q '^ok glog v=1$' "$work/glog.out" || { cat "$work/glog.out"; fail "gflags/glog output"; }
  grep -q 'verbose from glog' "$work/glog.out" || fail "glog's --v did not reach glog"
else
  echo "install test: gflags/glog not installed (scripts/install-deps): that part is skipped" >&2
fi

# Python: the package cmake installed into the environment, from outside the
# source tree and with no environment variable.
cd "$work"
"$prefix/bin/python" - "$prefix" "$build" > "$work/py.out" 2> "$work/py.err" <<'PY' \
  || { cat "$work/py.out" "$work/py.err"; fail "python"; }
import glob, importlib.machinery, os, sys
prefix = os.path.realpath(sys.argv[1])
import varotable
from varotable import _lib
assert os.path.realpath(varotable.__file__).startswith(prefix), varotable.__file__
with varotable.TableBuilder("py.sst") as builder:
    builder.add(b"k\0", b"v")
with varotable.Table("py.sst") as table:
    assert table[b"k\0"] == b"v"
assert os.path.realpath(_lib.lib._name).startswith(prefix), _lib.lib._name
# The compiled module, when the build made one for this python, installed
# beside the package and used.
from varotable.kv_table import native_calls
built = any(glob.glob(os.path.join(sys.argv[2], "python", "varotable", "_native" + suffix))
            for suffix in importlib.machinery.EXTENSION_SUFFIXES)
assert native_calls() == built, (native_calls(), built)
if built:
    native = sys.modules["varotable._native"].__file__
    assert os.path.realpath(native).startswith(prefix), native
try:
    varotable.Table("missing.sst")
except varotable.TableNotFound:
    pass
print("python ok", varotable.version())
PY
grep -q '^python ok' "$work/py.out" || fail "python: $(cat "$work/py.out")"
[ ! -s "$work/py.err" ] || { cat "$work/py.err"; fail "python wrote to stderr"; }

# pip, offline, from a copy of the package (python/tests/test_pip_install.py
# installs from the tree itself), into a second environment; the library named there.
"$PYTHON3" -m venv --system-site-packages "$work/pipenv"
cp -r "$src/python" "$work/python_src"
rm -rf "$work/python_src/tests"
"$work/pipenv/bin/python" -m pip install --no-build-isolation --no-index --quiet \
  "$work/python_src" > "$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install"; }
VAROTABLE_LIBRARY="$prefix/lib/libvarotable.so" "$work/pipenv/bin/python" -c '
import importlib.metadata, varotable
assert varotable.__file__.startswith("'"$work/pipenv"'"), varotable.__file__
assert importlib.metadata.version("varotable") == varotable.version(), varotable.version()
' || fail "pip-installed package"
echo "install test passed"
