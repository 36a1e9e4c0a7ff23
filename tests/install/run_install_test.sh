#!/usr/bin/env bash
# Installs the build tree BUILD into a temporary prefix and builds the host of
# tests/install against it, as a host of the package would, then runs it and
# compares its output with expected.txt. The temporary folder is removed
# whatever happens.
#
#   run_install_test.sh cmake BUILD CXX       find_package(zelk CONFIG), shared and static;
#                                              also checks what libzelk.so exports
#   run_install_test.sh pkg-config BUILD CXX  pkg-config --cflags --libs zelk, shared and static
set -euo pipefail

mode=$1
build=$2
cxx=$3
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

pc=$(find "$prefix" -name zelk.pc)
[ -n "$pc" ] || { echo "no zelk.pc installed" >&2; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
for file in "$prefix/include/zelk/zelk.h" "$libdir/libzelk.a" "$libdir/libzelk.so" \
  "$libdir/cmake/zelk/zelkConfigVersion.cmake" "$prefix/bin/zelk"; do
  [ -e "$file" ] || { echo "not installed: $file" >&2; exit 1; }
done

# Runs `program` and compares its output with expected.txt; `library` tells
# whether it must load libzelk.so (shared) or hold the engine itself (static).
check_host() {
  local program=$1 library=$2
  if ! LD_LIBRARY_PATH="$libdir" "$program" >"$work/out.txt"; then
    echo "$program failed" >&2
    cat "$work/out.txt" >&2
    exit 1
  fi
  diff -u "$here/expected.txt" "$work/out.txt"
  if readelf -d "$program" | grep -q 'NEEDED.*libzelk\.so'; then
    [ "$library" = shared ] || { echo "$program loads libzelk.so" >&2; exit 1; }
  else
    [ "$library" = static ] || { echo "$program does not load libzelk.so" >&2; exit 1; }
  fi
}

case $mode in
  cmake)
    cmake -S "$here" -B "$work/host" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" ||
      { cat "$work/configure.log" >&2; exit 1; }
    cmake --build "$work/host" >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
    check_host "$work/host/host" shared
    check_host "$work/host/host_static" static

    # The shared library exports namespace zelk and nothing else. Mangled
    # names are checked: a demangled one starts with the return type of a
    # template function (zelk::TVar* std::uninitialized_copy<...>).
    nm -D --defined-only "$libdir/libzelk.so" | awk '{print $3}' >"$work/mangled.txt"
    if grep -Ev '^_Z(T[ISVT]|TH|TW|GV|Th[^N]*|Tv[^N]*)?Z?N[KRO]*4zelk' "$work/mangled.txt" \
      >"$work/foreign.txt"; then
      echo "libzelk.so exports symbols outside namespace zelk:" >&2
      c++filt <"$work/foreign.txt" | head -20 >&2
      exit 1
    fi
    c++filt <"$work/mangled.txt" >"$work/exports.txt"
    grep -q '^zelk::TZelk::Execute(' "$work/exports.txt" ||
      { echo "libzelk.so does not export zelk::TZelk::Execute" >&2; exit 1; }
    grep -q '^typeinfo for zelk::ETokenError$' "$work/exports.txt" ||
      { echo "libzelk.so does not export the type information of ETokenError" >&2; exit 1; }
    ;;
  pkg-config)
    export PKG_CONFIG_PATH="$libdir/pkgconfig"
    read -r -a cflags <<<"$(pkg-config --cflags zelk)"
    read -r -a libs <<<"$(pkg-config --libs zelk)"
    "$cxx" -std=c++20 "$here/host.cpp" "${cflags[@]}" "${libs[@]}" -o "$work/host"
    check_host "$work/host" shared
    "$cxx" -std=c++20 "$here/host.cpp" "${cflags[@]}" -Wl,-Bstatic "${libs[@]}" -Wl,-Bdynamic \
      -o "$work/host_static"
    check_host "$work/host_static" static
    ;;
  *)
    echo "usage: $0 cmake|pkg-config BUILD CXX" >&2
    exit 2
    ;;
esac
