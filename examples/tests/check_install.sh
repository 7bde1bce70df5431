#!/usr/bin/env bash
# Installs the library from a build tree into a scratch prefix and uses it as a client would:
# the installed files are where they belong, a C file builds with pkg-config and runs, and the
# examples build alone with find_package and image a folder.
#
# Usage: check_install.sh BUILD_DIR SOURCE_DIR "EXTRA_C_FLAGS"
set -euo pipefail
build=$1
source=$2
extra_flags=${3:-}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qs_install_XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "check_install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install failed"; }

lib=$prefix/lib
[ -f "$prefix/include/qs_storage.h" ] || fail "no header"
[ -L "$lib/libqs_storage.so" ] || fail "no development link libqs_storage.so"
soname=$(readelf -d "$lib/libqs_storage.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ -n "$soname" ] || fail "the library has no SONAME"
[ -e "$lib/$soname" ] || fail "nothing is installed under the SONAME $soname"
[ -f "$lib/TovinWinPlugin.so" ] || fail "the XML plug-in is not beside the library"
[ -f "$lib/pkgconfig/qs_storage.pc" ] || fail "no qs_storage.pc"
[ -f "$lib/cmake/qs_storage/qs_storageConfig.cmake" ] || fail "no qs_storageConfig.cmake"
[ -f "$lib/cmake/qs_storage/qs_storageConfigVersion.cmake" ] || fail "no version file"
[ -x "$prefix/bin/qs_mkimage" ] || fail "no sample client in PREFIX/bin"
echo "installed: $soname, plug-ins, header, pkg-config file, CMake package, qs_mkimage"

# The installed client finds the installed library by itself (no LD_LIBRARY_PATH) and images a folder.
loaded=$(ldd "$prefix/bin/qs_mkimage" | awk '/libqs_storage/ { print $3 }')
[ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$(readlink -f "$lib/$soname")" ] \
    || fail "PREFIX/bin/qs_mkimage does not load PREFIX/lib/libqs_storage.so (it loads '$loaded')"
mkdir -p "$scratch/installed-tree"
echo installed >"$scratch/installed-tree/file.txt"
env -u LD_LIBRARY_PATH "$prefix/bin/qs_mkimage" "$scratch/installed-tree" "$scratch/installed.iso" 2>/dev/null \
    || fail "PREFIX/bin/qs_mkimage failed"
# Read whole before the match: with pipefail, grep -q leaving early would fail the pipe (SIGPIPE).
listing=$(isoinfo -J -f -i "$scratch/installed.iso")
grep -q "^/file.txt\(;1\)\?$" <<<"$listing" || fail "the installed client's image lacks the file"
echo "installed qs_mkimage: runs against PREFIX/lib and makes an image isoinfo reads"

# A client built with pkg-config: the version property, and a refusal with its status.
cat >"$scratch/client.c" <<'CODE'
#include <stdio.h>
#include "qs_storage.h"
int main(void)
{
    uint32_t id = QS_StorageProperty_Version;
    uint16_t version[4] = {0, 0, 0, 0};
    uint32_t size = 0;
    uint32_t count = 7;
    if (QS_Storage_GetProperty(&id, sizeof version, version, &size, 0, 0, NULL, NULL) != 0 || size != sizeof version)
        return 1;
    if (QS_GetStorageDeviceCount(0x80, &count) != QS_StorageError_InvalidParameter || count != 0)
        return 2;
    printf("library %u.%u.%u.%u\n", version[0], version[1], version[2], version[3]);
    return 0;
}
CODE
export PKG_CONFIG_PATH=$lib/pkgconfig
flags=$(pkg-config --cflags --libs qs_storage) || fail "pkg-config does not know qs_storage"
# shellcheck disable=SC2086
# As the README has it: the run path comes from the library's own pkg-config variable.
cc -std=c99 -Wall -Werror $extra_flags -o "$scratch/client" "$scratch/client.c" $flags \
    -Wl,-rpath,"$(pkg-config --variable=libdir qs_storage)" || fail "the pkg-config client does not build"
"$scratch/client" || fail "the pkg-config client failed ($?)"

# The examples alone, against the installed package.
cmake -S "$source/examples" -B "$scratch/examples" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$extra_flags" >"$scratch/examples.log" 2>&1 || { cat "$scratch/examples.log"; fail "find_package fails"; }
cmake --build "$scratch/examples" >>"$scratch/examples.log" 2>&1 || { cat "$scratch/examples.log"; fail "examples do not build"; }
if [ -x "$scratch/examples/qs_mkimage" ]; then
    # The client loads the installed library (not the build tree's) and runs.
    libraries=$(ldd "$scratch/examples/qs_mkimage")
    grep -q "$lib/libqs_storage.so" <<<"$libraries" || fail "qs_mkimage does not use the installed library"
    "$scratch/examples/qs_mkimage" --help >/dev/null || fail "qs_mkimage does not run"
    mkdir -p "$scratch/tree"
    : >"$scratch/exists.iso"
    if "$scratch/examples/qs_mkimage" "$scratch/tree" "$scratch/exists.iso" 2>/dev/null; then
        fail "qs_mkimage replaced an existing image without -f"
    fi
    mkdir -p "$scratch/tree/sub"
    echo hello >"$scratch/tree/sub/hello.txt"
    "$scratch/examples/qs_mkimage" "$scratch/tree" "$scratch/tree.iso" 2>/dev/null || fail "qs_mkimage failed"
    listing=$(isoinfo -J -f -i "$scratch/tree.iso")
    grep -q "^/sub/hello.txt\(;1\)\?$" <<<"$listing" || fail "the image lacks the file"
    echo "examples: qs_mkimage built with find_package runs against the installed library and makes an image isoinfo reads"
elif grep -q "does not export QS_OpenStorageDevice" "$scratch/examples.log"; then
    echo "examples: configured with find_package (the client waits for the device exports)"
else
    cat "$scratch/examples.log"
    fail "qs_mkimage was not built"
fi
