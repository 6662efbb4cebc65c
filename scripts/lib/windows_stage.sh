# Sourced by the stages that run Windows programs under wine against the simulators
# (40-windows: x86_64 under wine64; 42-windows-x86: i686 under 32-bit wine executed by
# qemu-i386; 44-windows-installer: the setup programs, the reader on COM5). The stage sets
# root, work (a scratch folder), sim (the Linux simulators' build folder), pids (an array its
# cleanup kills), status, and defines:
#   fail MESSAGE...          reports a failure and sets status=1
#   win_run PROGRAM ARGS...  runs a Windows program in the stage's prefix
#   win_path PATH            a Linux path as the Windows programs see it
#   win_restart              restarts the prefix's wine (its services read the COM port
#                            mapping when they start)

. "$(dirname "${BASH_SOURCE[0]}")/emulated_ctest.sh"

win_exports_of() {  # win_exports_of OBJDUMP DLL: the names in the DLL's export table, sorted
	"$1" -p "$2" | awk '/^\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && NF==0 {t=0} t {print $NF}' | LC_ALL=C sort
}

# win_com5_reader: a reader on a pseudo-terminal mapped to COM5 (its control lines go to file
# descriptor 7).
win_com5_reader() {
	local pty
	mkfifo "$work/sam.in"
	"$sim/sam-sim/sam-sim" <"$work/sam.in" >"$work/sam.out" &
	pids+=($!)
	exec 7>"$work/sam.in"
	for _ in $(seq 50); do [ -s "$work/sam.out" ] && break; sleep 0.1; done
	pty=$(head -n1 "$work/sam.out")
	[ -n "$pty" ] || { fail "sam-sim did not start"; return 1; }
	win_run reg add 'HKLM\Software\Wine\Ports' /v COM5 /t REG_SZ /d "$pty" /f >/dev/null 2>&1
	win_restart
}

# win_devices SERIAL: the COM5 reader, a reader over loopback TCP (descriptor 8), a camera
# answering SERIAL over TCP, and a camera with neither register route in a folder of its own;
# exports what the tests read of them.
win_devices() {
	local serial=$1
	win_com5_reader || return 1

	mkdir -p "$work/readers" "$work/cameras" "$work/no-route"
	mkfifo "$work/usb.in"
	"$sim/sam-sim/sam-sim" --usb "$work/readers/r1.sock" --tcp "$work/readers/r1.tcp" <"$work/usb.in" >/dev/null &
	pids+=($!)
	exec 8>"$work/usb.in"
	"$sim/cam-sim/cam-sim" --socket "$work/cameras/c1.sock" --tcp "$work/cameras/c1.tcp" --serial "$serial" &
	pids+=($!)
	"$sim/cam-sim/cam-sim" --socket "$work/no-route/c.sock" --tcp "$work/no-route/c.tcp" --vendor absent --topology none </dev/null &
	pids+=($!)
	for _ in $(seq 50); do
		[ -s "$work/readers/r1.tcp" ] && [ -s "$work/cameras/c1.tcp" ] && [ -s "$work/no-route/c.tcp" ] && break
		sleep 0.1
	done

	export KIT_WIN_COM_PORT=5
	export KIT_WIN_CAMERA_SERIAL=$serial
	IDREADER_VIRTUAL_READERS=$(win_path "$work/readers")
	CAMSERIAL_VIRTUAL_CAMERAS=$(win_path "$work/cameras")
	KIT_WIN_NO_ROUTE_CAMERAS=$(win_path "$work/no-route")
	export IDREADER_VIRTUAL_READERS CAMSERIAL_VIRTUAL_CAMERAS KIT_WIN_NO_ROUTE_CAMERAS
}

# win_ctest BUILD FAULTS: the build's tests (the ctest emulator runs them), the serial fault
# passes when FAULTS is 1, and the empty-system tests without any virtual device. Sets ran to
# the number of test runs.
win_ctest() {
	local dir=$1 faults=$2
	# The empty-system tests must see no virtual devices.
	emulated_ctest "$work/ctest.log" --test-dir "$dir" -j2 -E '^(EmptySystem|WindowsSerialFaults)\.' || status=1
	tail -n 3 "$work/ctest.log"
	grep -q '100% tests passed' "$work/ctest.log" || { status=1; cat "$work/ctest.log"; }
	: >"$work/ctest-faults.log"
	if [ "$faults" = 1 ]; then
		# The reader falls silent, then stops after the first bytes of its answer.
		for fault in silence partial:9; do
			echo "fault none" >&7
			echo "fault $fault" >&7
			KIT_WIN_FAULT=${fault%%:*} emulated_ctest "$work/ctest-fault.log" --test-dir "$dir" -R '^WindowsSerialFaults\.' ||
				{ fail "serial fault $fault"; cat "$work/ctest-fault.log"; }
			cat "$work/ctest-fault.log" >>"$work/ctest-faults.log"
		done
		echo "fault none" >&7
	fi
	(
		unset IDREADER_VIRTUAL_READERS CAMSERIAL_VIRTUAL_CAMERAS
		emulated_ctest "$work/ctest-empty.log" --test-dir "$dir" -j2 -R '^EmptySystem\.'
	) || status=1
	grep -q '100% tests passed' "$work/ctest-empty.log" || { status=1; cat "$work/ctest-empty.log"; }
	local log
	ran=0
	for log in ctest ctest-empty ctest-faults; do
		ran=$((ran + $(ctest_count "$work/$log.log")))
	done
}

tools=0
win_tool() {  # win_tool NAME EXPECTED-EXIT PATTERN COMMAND...: runs an installed tool, checks exit and output
	local name=$1 want=$2 pattern=$3
	shift 3
	tools=$((tools + 1))
	local out rc=0
	out=$(win_run "$@" 2>&1) || rc=$?
	out=${out//$'\r'/}  # text-mode lines end in CR LF
	if [ "$rc" != "$want" ] || ! grep -qE -- "$pattern" <<<"$out"; then
		fail "installed tool, $name: exit $rc (want $want), output:"
		echo "$out" >&2
	fi
}
