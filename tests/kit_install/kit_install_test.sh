#!/usr/bin/env bash
# usage: kit_install_test.sh BUILD_DIR CMAKE [full|files-only]
# A cross build's programs run under the emulator named in KIT_CROSS_EMULATOR.
set -euo pipefail
build=$1 cmake=$2 mode=${3:-full}
. "$(dirname "$0")/../lib/installed_checks.sh"
read -r -a emulator <<<"${KIT_CROSS_EMULATOR:-}"
launch=(env -i "${emulator[@]}")
work=$(mktemp -d)
cleanup() {
	stop_helpers
	rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/kit
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
cd "$work"  # nothing may depend on the current folder

tools=(idreader camserial sam-sim cam-sim)
for tool in "${tools[@]}"; do
	[ -x "$prefix/bin/$tool" ] || fail "bin/$tool not installed"
	[ -s "$prefix/share/man/man1/$tool.1" ] || fail "no man page $tool.1"
	readelf -d "$prefix/bin/$tool" | grep -q 'R.*PATH.*\$ORIGIN/' || fail "bin/$tool has no run path relative to itself"
done
for completion in idreader camserial; do
	[ -s "$prefix/share/bash-completion/completions/$completion" ] || fail "no bash completion for $completion"
done
rules=$prefix/lib/udev/rules.d/70-orvik-camera.rules
[ -s "$rules" ] || fail "no udev rule for the camera"
for id in 'ATTRS{idVendor}=="2b16", ATTRS{idProduct}=="3370", TAG+="uaccess"' \
          'ATTRS{idVendor}=="0ac8", ATTRS{idProduct}=="3370", TAG+="uaccess"'; do
	expect "$id" "$rules"
done

# Every installed program and library finds what it links against without help (asked of the
# target's own loader in a cross build).
ldd=(ldd)
if ((${#emulator[@]})); then
	loader=$(readelf -l "$prefix/bin/idreader" | sed -n 's/.*interpreter: \(.*\)]/\1/p')
	ldd=("${emulator[@]}" "$loader" --list)
fi
while IFS= read -r -d '' file; do
	head -c4 "$file" | grep -q 'ELF' || continue
	if env -i "${ldd[@]}" "$file" 2>&1 | grep -q 'not found'; then
		env -i "${ldd[@]}" "$file" >&2
		fail "$file misses a library"
	fi
done < <(find "$prefix" -type f \( -perm -u+x -o -name '*.so*' \) -print0)

# The completion offers the commands, their actions and the ports.
complete_words() {  # complete_words WORD... : what _idreader offers for the last word
	env -i bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _idreader; echo "${COMPREPLY[*]}"' \
		_ "$prefix/share/bash-completion/completions/idreader" idreader "$@"
}
[ "$(complete_words re)" = "reset read" ] || fail "completion of 're': $(complete_words re)"
[ "$(complete_words --port COM1 user l)" = "login logout list" ] || fail "completion of 'user l'"
[ "$(complete_words --port COM1)" = "COM1 COM10 COM11 COM12 COM13 COM14 COM15 COM16" ] || fail "completion of --port COM1"

if [ "$mode" = files-only ]; then
	echo "installed files ok"
	exit 0
fi

for tool in "${tools[@]}"; do
	env -i "${emulator[@]}" "$prefix/bin/$tool" --version >"$work/out" || fail "$tool --version"
	expect "$tool (Orvik kit) " "$work/out"
	env -i "${emulator[@]}" "$prefix/bin/$tool" --help >"$work/out" || fail "$tool --help"
	expect "Usage: $tool" "$work/out"
done

# A card read on a simulated serial reader, and a virtual USB reader listed.
start "$work/sim.out" "$prefix/bin/sam-sim"
printf '[ports]\nCOM1=%s\n' "$(head -n1 "$work/sim.out")" >"$work/idreader.ini"
env -i IDREADER_CONFIG="$work/idreader.ini" "${emulator[@]}" "$prefix/bin/idreader" --port COM1 read >"$work/out" 2>"$work/err" ||
	fail "idreader read: $(cat "$work/err")"
expect "card read from COM1: resident identity card" "$work/out"
expect "name:" "$work/out"
mkdir "$work/readers"
start "$work/usb.out" "$prefix/bin/sam-sim" --usb "$work/readers/a.sock"
env -i IDREADER_CONFIG="$work/idreader.ini" IDREADER_VIRTUAL_READERS="$work/readers" "${emulator[@]}" "$prefix/bin/idreader" --json list \
	>"$work/out" || fail "idreader list"
expect "\"readers\":[{\"port\":1001,\"slot\":1,\"path\":\"$work/readers/a.sock\"" "$work/out"

# The camera's serial from a virtual camera.
mkdir "$work/cameras"
env -i "${emulator[@]}" "$prefix/bin/cam-sim" --socket "$work/cameras/cam.sock" --serial KIT-0001 >/dev/null 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 100); do
	[ -S "$work/cameras/cam.sock" ] && break
	sleep 0.05
done
env -i CAMSERIAL_VIRTUAL_CAMERAS="$work/cameras" "${emulator[@]}" "$prefix/bin/camserial" >"$work/out" 2>"$work/err" ||
	fail "camserial: $(cat "$work/err")"
[ "$(cat "$work/out")" = KIT-0001 ] || fail "camserial printed '$(cat "$work/out")'"

echo "installed kit runs from $prefix with a clean environment"
