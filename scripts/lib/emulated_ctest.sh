# Sourced by the stages that run tests under an emulator (wine, qemu-user).
#
#   emulated_ctest LOG CTEST-ARGS...
#
# Runs ctest with its output in LOG and gives ctest's exit. A test that fails once is run once
# more: an emulator's own hiccups (a slow start, a lost wake-up in its server) are not the kit's,
# and the native runs, which never retry, hold the kit's logic to account. A test that needed
# the second run is named, with what its first run printed, so that nothing passes unseen.
emulated_ctest() {
	local log=$1 rc=0 retried
	shift
	ctest --repeat until-pass:2 --output-on-failure "$@" >"$log" 2>&1 || rc=$?
	retried=$(grep -aoE 'Test +#[0-9]+: [^ ]+ \.+\*+(Failed|Timeout|Exception)' "$log" | sed -E 's/^Test +#[0-9]+: ([^ ]+).*/\1/' | LC_ALL=C sort -u)
	if [ "$rc" = 0 ] && [ -n "$retried" ]; then
		echo "passed at the second run under the emulator: $(echo "$retried" | tr '\n' ' ')"
		echo "what their first run printed:"
		grep -aE -A12 '(: Failure$|\*\*\*(Failed|Timeout|Exception))' "$log" | head -n 60
	fi
	return "$rc"
}

# The number of test runs in a ctest log (a second run of a failed test does not count).
ctest_count() {
	grep -acE '^ *[0-9]+/[0-9]+ Test +#' "$1" 2>/dev/null || true
}
