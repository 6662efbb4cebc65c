# Sourced by the stages that run 32-bit Windows programs: 32-bit wine (wine32:i386) executed by
# the user-mode emulator /usr/bin/qemu-i386, as these machines' kernels run no 32-bit code.
#
#   wine32_binfmt_acquire   make sure the kernel hands i386 ELF programs to qemu-i386
#   wine32_binfmt_release   undo that when the last user is gone (only if we registered it)
#   wine32_prefix DIR [win32|win64]
#                           a fresh prefix in DIR (WINEPREFIX is exported), a persistent
#                           wineserver and wine's services, the crash debugger turned off
#   wine32_restart          restarts the wineserver and wine's services (they read settings
#                           such as the COM port mapping when they start)
#   wine32_run PROGRAM [ARGS...]   runs a 32-bit program in $WINEPREFIX (scripts/wine32-run)
#   wine32_cleanup          stops the wineserver of $WINEPREFIX and releases the registration
#
# The registration is global to the machine and slows every 64-bit wine start down (each
# wineboot also brings up the 32-bit half), so a stage holds it only while it runs. Several
# stages or work trees may hold it at once: each holder leaves a file named by its process id,
# and the entry goes when the last live holder releases it.

WINE32_QEMU=${WINE32_QEMU:-/usr/bin/qemu-i386}
WINE32_LOADER=${WINE32_LOADER:-/usr/lib/wine/wine}
# The native server serves 32-bit clients as well and needs no emulation.
WINE32_SERVER=${WINE32_SERVER:-/usr/lib/wine/wineserver64}
_wine32_binfmt=/proc/sys/fs/binfmt_misc
_wine32_entry=qemu-i386
_wine32_state=${WINE32_STATE_DIR:-/run/kit-wine32}
_wine32_held=0

_wine32_locked() {  # runs "$@" under the machine-wide lock of the registration
	mkdir -p "$_wine32_state"
	(
		flock 9
		"$@"
	) 9>"$_wine32_state/lock"
}

_wine32_register() {
	if [ ! -e "$_wine32_binfmt/register" ]; then
		mount -t binfmt_misc binfmt_misc "$_wine32_binfmt" || {
			echo "wine32: cannot mount binfmt_misc" >&2
			return 1
		}
	fi
	# Holders that died without releasing do not keep the entry alive.
	local held
	for held in "$_wine32_state"/holder.*; do
		[ -e "$held" ] || continue
		kill -0 "${held##*.}" 2>/dev/null || rm -f "$held"
	done
	if [ -e "$_wine32_binfmt/$_wine32_entry" ]; then
		grep -qx enabled "$_wine32_binfmt/$_wine32_entry" || echo 1 >"$_wine32_binfmt/$_wine32_entry"
	else
		[ -x "$WINE32_QEMU" ] || {
			echo "wine32: $WINE32_QEMU is missing (scripts/deps installs qemu-user)" >&2
			return 1
		}
		# ELF, 32-bit, little-endian, an executable or a position-independent one, machine 386.
		# F: the emulator is opened now, so it is found from any mount namespace.
		local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
		local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
		echo ":$_wine32_entry:M::$magic:$mask:$WINE32_QEMU:F" >"$_wine32_binfmt/register" || {
			echo "wine32: cannot register i386 programs with binfmt_misc" >&2
			return 1
		}
		touch "$_wine32_state/registered"
	fi
	touch "$_wine32_state/holder.$$"
}

_wine32_unregister() {
	rm -f "$_wine32_state/holder.$$"
	local held
	for held in "$_wine32_state"/holder.*; do
		[ -e "$held" ] || continue
		kill -0 "${held##*.}" 2>/dev/null && return 0
		rm -f "$held"
	done
	# Only an entry this helper made goes; one the system had stays.
	if [ -e "$_wine32_state/registered" ]; then
		[ -e "$_wine32_binfmt/$_wine32_entry" ] && echo -1 >"$_wine32_binfmt/$_wine32_entry"
		rm -f "$_wine32_state/registered"
	fi
	return 0
}

wine32_binfmt_acquire() {
	((_wine32_held)) && return 0
	_wine32_locked _wine32_register || return 1
	_wine32_held=1
}

wine32_binfmt_release() {
	((_wine32_held)) || return 0
	_wine32_locked _wine32_unregister
	_wine32_held=0
}

wine32_prefix() {
	local dir=$1 arch=${2:-win32}
	wine32_binfmt_acquire || return 1
	# A win64 prefix (64-bit wine with the 32-bit half beside it) is made by the 64-bit loader.
	local loader=$WINE32_LOADER
	[ "$arch" = win64 ] && loader=${WINE64_LOADER:-/usr/lib/wine/wine64}
	mkdir -p "$dir"
	export WINEPREFIX=$dir WINEARCH=$arch WINESERVER=$WINE32_SERVER
	export WINEDEBUG=${WINEDEBUG:--all}
	"$WINE32_SERVER" -p >/dev/null 2>&1
	# No runtime installers for .NET or the HTML engine: nothing here uses them.
	WINEDLLOVERRIDES="mscoree=;mshtml=" "$loader" wineboot -i >/dev/null 2>&1 || true
	# A crash would start the debugger, which hangs under the emulator. Without a Debugger
	# value wine falls back to its own debugger, and Auto=0 asks first: an empty command that
	# is started without asking lets a crashed program end at once. Both registry views (a
	# win32 prefix has one, the second key is then unused; the 64-bit regedit of a win64 prefix
	# writes both as named).
	local reg="$dir/no-debugger.reg" key
	echo REGEDIT4 >"$reg"
	for key in 'Software' 'Software\Wow6432Node'; do
		printf '\n[HKEY_LOCAL_MACHINE\\%s\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\n"Auto"="1"\n"Debugger"=""\n' \
			"$key" >>"$reg"
	done
	"$loader" regedit /S "$(wine32_path "$reg")" >/dev/null 2>&1 || {
		echo "wine32: cannot turn the debugger off in $dir" >&2
		return 1
	}
}

wine32_restart() {
	local loader=$WINE32_LOADER
	[ "${WINEARCH:-win32}" = win64 ] && loader=${WINE64_LOADER:-/usr/lib/wine/wine64}
	"$WINE32_SERVER" -k 2>/dev/null || true
	"$WINE32_SERVER" -w
	"$WINE32_SERVER" -p >/dev/null 2>&1
	# Wine's services outlive the program that starts them and keep its output open: they
	# start here, not inside a caller's pipe.
	"$loader" wineboot >/dev/null 2>&1 || true
}

wine32_path() {  # the Windows path of a Linux path, through wine's Z: drive
	local path=$1
	echo "Z:${path//\//\\}"
}

wine32_run() {
	"$(dirname "${BASH_SOURCE[0]}")/../wine32-run" "$@"
}

wine32_cleanup() {
	if [ -n "${WINEPREFIX:-}" ]; then "$WINE32_SERVER" -k 2>/dev/null || true; fi
	wine32_binfmt_release
}
