#!/usr/bin/env bash
# usage: examples_test.sh BUILD_DIR EXAMPLES_DIR CMAKE SAM_SIM [full|files-only]
# A cross build names its compiler, toolchain file and emulator in KIT_CROSS_CC,
# KIT_CROSS_TOOLCHAIN and KIT_CROSS_EMULATOR: the examples are built with them and run under it.
set -euo pipefail
build=$1 examples=$2 cmake=$3 samsim=$4 mode=${5:-full}
read -r -a emulator <<<"${KIT_CROSS_EMULATOR:-}"
work=$(mktemp -d)
sim=""
cleanup() {
	if [ -n "$sim" ]; then
		kill "$sim" 2>/dev/null || true
		wait "$sim" 2>/dev/null || true
	fi
	rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
lib=$(dirname "$(find "$prefix" -name "libidcard.so.$KIT_VERSION" | head -1)")
for f in "$lib/libidcard.so" "$lib/libidcard.so.1" "$prefix/include/idcard.h" "$lib/pkgconfig/idcard.pc" \
         "$lib/cmake/idcard/idcardConfig.cmake" "$lib/cmake/idcard/idcardConfigVersion.cmake"; do
	[ -e "$f" ] || fail "missing after install: $f"
done
[ "$(objdump -p "$lib/libidcard.so.$KIT_VERSION" | awk '/SONAME/ {print $2}')" = libidcard.so.1 ] || fail "SONAME of libidcard"
others=$(nm -D --defined-only "$lib/libidcard.so.$KIT_VERSION" | awk '{print $3}' | grep -v '^idcard_' || true)
[ -z "$others" ] || fail "libidcard exports more than idcard_*: $others"
[ "$mode" = files-only ] && { echo "installed files ok"; exit 0; }

# Simulated reader as COM1.
"$samsim" --baud 115200 >"$work/sim.out" 2>"$work/sim.err" </dev/null &
sim=$!
for _ in $(seq 50); do
	[ -s "$work/sim.out" ] && break
	sleep 0.1
done
slave=$(head -n1 "$work/sim.out")
[ -n "$slave" ] || fail "simulator did not start: $(cat "$work/sim.err")"
printf '[ports]\nCOM1=%s\n' "$slave" >"$work/idreader.ini"
run() { env -i PATH=/usr/bin:/bin IDREADER_CONFIG="$work/idreader.ini" "${emulator[@]}" "$@"; }

# C through pkg-config, built with the example's own Makefile.
cp -r "$examples/c" "$work/c"
make -s -C "$work/c" PKG_CONFIG_PATH="$lib/pkgconfig" ${KIT_CROSS_CC:+CC="$KIT_CROSS_CC"} >/dev/null
run "$work/c/read_card" COM1 >"$work/c.out" || fail "C example: exit $? $(cat "$work/c.out")"
# C++ through the CMake packages.
"$cmake" -S "$examples/cpp" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" \
	${KIT_CROSS_TOOLCHAIN:+-DCMAKE_TOOLCHAIN_FILE="$KIT_CROSS_TOOLCHAIN"} >/dev/null
"$cmake" --build "$work/cpp" >/dev/null
run "$work/cpp/read_card" COM1 >"$work/cpp.out" || fail "C++ example: exit $? $(cat "$work/cpp.out")"
run "$work/cpp/read_card" --json COM1 >"$work/cpp.json" || fail "C++ example --json: exit $?"

for out in "$work/c.out" "$work/cpp.out"; do
	# The sample number carries a valid check digit, so it prints without a status.
	for line in "card: resident" "name: ORVIK TESTER" "nation: 汉" "birth date: 1990-01-01" \
	            "ID number: 110101199001010015" "valid until: 2030-01-01" \
	            "photo: 1024 bytes, not decoded"; do
		grep -qxF -- "$line" "$out" || grep -qF -- "$line [" "$out" || fail "$(basename "$out") lacks '$line':
$(cat "$out")"
	done
done
python3 - "$work/cpp.json" <<'PY' || fail "JSON of the C++ example"
import json, sys
card = json.load(open(sys.argv[1]))
assert card["layout"] == "resident", card["layout"]
assert card["fields"]["name"] == {"status": "ok", "value": "ORVIK TESTER", "code": ""}, card["fields"]["name"]
assert card["fields"]["sex"]["code"] == "1"
PY

# No reader on the port: a clear message on standard error and exit status 1.
printf '[ports]\nCOM2=%s\n' "$work/no-such-device" >>"$work/idreader.ini"
status=0
run "$work/c/read_card" COM2 >"$work/none.out" 2>"$work/none.err" || status=$?
[ "$status" -eq 1 ] && grep -q "cannot be opened" "$work/none.err" || fail "missing reader: exit $status, $(cat "$work/none.err")"
echo "examples built against the installed kit and read the simulated card"
