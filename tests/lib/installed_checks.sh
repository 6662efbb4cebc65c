# Sourced by the tests that run what an install put in place (tests/kit_install/
# kit_install_test.sh on a `cmake --install` tree, tests/packages/in_root.sh in a throwaway
# Debian root). A caller may set `launch` to words put before every program start (env -i, an
# emulator); `pids` holds what start started, for stop_helpers.
launch=()
pids=()
fail() { echo "FAILED: $*" >&2; exit 1; }
expect() {  # expect TEXT FILE: FILE holds TEXT
	grep -qF -- "$1" "$2" || { echo "--- $2:" >&2; cat "$2" >&2; fail "no '$1' in $(basename "$2")"; }
}
start() {  # start OUT PROGRAM ARGS...: runs it in the background, waits for its first line
	local out=$1
	shift
	"${launch[@]}" "$@" >"$out" 2>"$out.err" </dev/null &
	pids+=($!)
	for _ in $(seq 100); do
		[ -s "$out" ] && return 0
		sleep 0.05
	done
	fail "$1 did not start: $(cat "$out.err")"
}
stop_helpers() {
	for pid in "${pids[@]}"; do
		kill "$pid" 2>/dev/null || true
		wait "$pid" 2>/dev/null || true
	done
	pids=()
}
