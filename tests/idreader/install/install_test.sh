#!/usr/bin/env bash
# usage: install_test.sh BUILD_DIR CONSUMER_SOURCE CMAKE [full|files-only]
# A cross build names its compiler, toolchain file and emulator in KIT_CROSS_CC,
# KIT_CROSS_TOOLCHAIN and KIT_CROSS_EMULATOR: the consumers are built with them and run under it.
set -euo pipefail
build=$1 consumer=$2 cmake=$3 mode=${4:-full}
read -r -a emulator <<<"${KIT_CROSS_EMULATOR:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name "libidreader.so.$KIT_VERSION" | head -1)")
for f in "$libdir/libidreader.so" "$libdir/libidreader.so.1" "$prefix/include/idreader.h" \
         "$libdir/pkgconfig/idreader.pc" "$libdir/cmake/idreader/idreaderConfig.cmake" \
         "$libdir/cmake/idreader/idreaderConfigVersion.cmake"; do
	[ -e "$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
[ "$(readlink "$libdir/libidreader.so")" = libidreader.so.1 ] || { echo "bad link libidreader.so" >&2; exit 1; }
[ "$(readlink "$libdir/libidreader.so.1")" = libidreader.so.$KIT_VERSION ] || { echo "bad link libidreader.so.1" >&2; exit 1; }
soname=$(objdump -p "$libdir/libidreader.so.$KIT_VERSION" | awk '/SONAME/ {print $2}')
[ "$soname" = libidreader.so.1 ] || { echo "SONAME is '$soname'" >&2; exit 1; }

if [ "$mode" = files-only ]; then
	echo "installed files ok"
	exit 0
fi

export IDREADER_CONFIG=$work/idreader.ini
# find_package
"$cmake" -S "$consumer" -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" \
	${KIT_CROSS_TOOLCHAIN:+-DCMAKE_TOOLCHAIN_FILE="$KIT_CROSS_TOOLCHAIN"} >/dev/null
"$cmake" --build "$work/cm" >/dev/null
"${emulator[@]}" "$work/cm/consumer"
# pkg-config
PKG_CONFIG_PATH=$libdir/pkgconfig "${KIT_CROSS_CC:-cc}" -o "$work/pc-consumer" "$consumer/consumer.c" \
	$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs idreader) -Wl,-rpath,"$libdir"
"${emulator[@]}" "$work/pc-consumer"
echo "install and both consumers ok"
