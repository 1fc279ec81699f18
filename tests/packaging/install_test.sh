#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR, checks that exactly the expected
# files are there, and builds the consumer against it through pkg-config and
# through find_package(VLIBC), shared and static.
#   install_test.sh BUILD-DIR SOURCE-DIR PREFIX LIBDIR BINDIR SBINDIR INCLUDEDIR MANDIR
set -euo pipefail
build=$1 src=$2 prefix=$3 libdir=$4 bindir=$5 sbindir=$6 includedir=$7 mandir=$8
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
fail() { echo "FAIL: $*" >&2; exit 1; }

# With the prefix /usr the library lies in the multiarch directory, where
# dpkg's packages keep it and where ld.so and pkg-config look.
if [[ $prefix == /usr ]]; then
  triplet=$(c++ -print-multiarch)
  [[ -z $triplet || $libdir == "lib/$triplet" ]] || fail "the library goes to $prefix/$libdir, not $prefix/lib/$triplet"
fi

DESTDIR=$root cmake --install "$build" >/dev/null

# Exactly these files: the programs, the library, its headers and its metadata.
{
  echo "$prefix/$sbindir/updater"
  echo "$prefix/$sbindir/updater-check"
  echo "$prefix/$bindir/updater-watch"
  echo "$prefix/$bindir/kavo-manifest"
  echo "$prefix/$libdir/libvlibc.so.1.0.0"
  echo "$prefix/$libdir/libvlibc.so.1"
  echo "$prefix/$libdir/libvlibc.so"
  echo "$prefix/$libdir/libvlibc.a"
  echo "$prefix/$libdir/pkgconfig/vlibc.pc"
  for f in VLIBCConfig.cmake VLIBCConfigVersion.cmake VLIBCTargets.cmake VLIBCTargets-*.cmake; do
    echo "$prefix/$libdir/cmake/VLIBC/$f"
  done
  (cd "$src/lib/include" && find . -name '*.h' | sed "s|^\.|$prefix/$includedir|")
  echo "$prefix/$mandir/man8/updater.8.gz"
  echo "$prefix/$mandir/man8/updater-check.8.gz"
  echo "$prefix/$mandir/man1/updater-watch.1.gz"
  echo "$prefix/$mandir/man1/kavo-manifest.1.gz"
} | sort >"$scratch/expected"
(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\.||' \
  | sed 's|/VLIBCTargets-[a-z]*\.cmake$|/VLIBCTargets-*.cmake|' | sort) >"$scratch/installed"
diff -u "$scratch/expected" "$scratch/installed" || fail "the installed files differ from the expected ones"

[[ $(readlink "$root$prefix/$libdir/libvlibc.so") == libvlibc.so.1 ]] || fail "libvlibc.so is not the link to libvlibc.so.1"
readelf -d "$root$prefix/$libdir/libvlibc.so.1.0.0" | grep -q 'SONAME.*\[libvlibc\.so\.1\]' || fail "no SONAME libvlibc.so.1"

printf 'majorversion="7"\nbuildnumber="42661"\n' >"$scratch/VERSION"
libs=$root$prefix/$libdir
check_run() {  # PROGRAM NEEDS-SHARED-LIBRARY(yes|no)
  local out
  out=$(LD_LIBRARY_PATH=$libs "$1" "$scratch/VERSION" buildnumber) || fail "$1 failed"
  [[ $out == 'buildnumber=42661' ]] || fail "$1 printed '$out'"
  if readelf -d "$1" | grep -q 'NEEDED.*libvlibc\.so\.1'; then
    [[ $2 == yes ]] || fail "$1 should not need libvlibc.so.1"
  else
    [[ $2 == no ]] || fail "$1 does not need libvlibc.so.1"
  fi
}

# pkg-config: the shared library, and the static one with its private dependencies.
export PKG_CONFIG_PATH=$libs/pkgconfig
[[ $(pkg-config --variable=prefix vlibc) -ef $root$prefix ]] || fail "vlibc.pc does not find its prefix"
c++ -std=c++20 "$here/consumer/consumer.cpp" $(pkg-config --cflags --libs vlibc) -o "$scratch/pc_shared"
check_run "$scratch/pc_shared" yes
static_libs=$(pkg-config --static --libs vlibc)
c++ -std=c++20 "$here/consumer/consumer.cpp" $(pkg-config --cflags vlibc) ${static_libs/-lvlibc/-l:libvlibc.a} \
  -o "$scratch/pc_static"
check_run "$scratch/pc_static" no

# find_package(VLIBC)
cmake -S "$here/consumer" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root$prefix" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
check_run "$scratch/cmake/consumer_shared" yes
check_run "$scratch/cmake/consumer_static" no
echo "installed files, pkg-config and find_package consumers: ok"
