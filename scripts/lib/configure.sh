# Sourced by the build scripts (after setting $root): kit_configure PRESET [CMAKE-ARGS...]
# configures the preset's tree (CMakePresets.json), and configures it afresh whenever the
# arguments or the presets changed since the last time, so a changed option never goes unseen.
# A compiler cache, where one is installed, only saves time; nothing depends on it.
kit_configure() {
	local preset=$1
	shift
	local args=("$@")
	if command -v ccache >/dev/null; then
		args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
		# Paths relative to the checkout, so every clone (CI's, a second work tree) shares the cache.
		export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
	fi
	local dir
	dir=$(kit_tree "$preset")
	local wanted
	wanted=$(printf '%s\n' "$preset" "${args[@]}"; sha256sum <"$root/CMakePresets.json")
	if [ ! -f "$dir/build.ninja" ]; then
		cmake --preset "$preset" "${args[@]}" >/dev/null
	elif [ "$(cat "$dir/.kit-configure" 2>/dev/null)" != "$wanted" ]; then
		echo "$preset: configuration changed, configuring $dir afresh" >&2
		cmake --preset "$preset" --fresh "${args[@]}" >/dev/null
	fi
	printf '%s' "$wanted" >"$dir/.kit-configure"
}

# The tree of a preset, as CMakePresets.json names it.
kit_tree() {
	case "$1" in
		release) echo "$root/build" ;;
		windows-*) echo "$root/build-windows/${1#windows-}" ;;
		*) echo "$root/build-$1" ;;
	esac
}
