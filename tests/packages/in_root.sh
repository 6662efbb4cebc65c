#!/bin/bash
# Runs inside a throwaway Debian root (scripts/test.d/60-packages) with the kit's packages in
# /debs and no network: installs them with apt as a user would, uses what they install, then
# purges them and checks that nothing of the kit is left. Each bad case ends in a working or a
# cleanly removed kit and a message that says what happened.
set -euo pipefail
export HOME=/root LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive
work=/tmp/kit-test
rm -rf "$work"
mkdir -p "$work"
cd "$work"
. "$(dirname "$0")/../lib/installed_checks.sh"
# Everything a package may leave behind; the folders of apt's, ldconfig's and the test's own
# work aside.
snapshot() {
	find / -xdev \( -path /proc -o -path /dev -o -path /tmp -o -path /run -o -path /debs -o -path /kit-tests -o -path /root \
		-o -path /var/cache/apt -o -path /var/cache/ldconfig -o -path /var/lib/apt -o -path /var/log \) -prune -o -print |
		grep -v -- '-old$' | sort
}
apt_get() { apt-get -y --no-install-recommends "$@"; }
ours=()
for deb in /debs/*.deb; do
	ours+=("$(dpkg-deb -f "$deb" Package)")
done
snapshot >"$work/before"

# Another program holds the service's port while the kit is installed.
python3 -c '
import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 8765))
s.listen()
print("listening", flush=True)
time.sleep(3600)' >"$work/holder" &
holder=$!
for _ in $(seq 100); do [ -s "$work/holder" ] && break; sleep 0.05; done
apt_get install /debs/*.deb >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt install"; }
expect "idreaderd: port 8765 is already taken by another program" "$work/install.log"
for package in "${ours[@]}"; do
	dpkg-query -W -f='${Status}' "$package" | grep -qx "install ok installed" || fail "$package is not installed"
done
[ -L /etc/systemd/user/default.target.wants/idreaderd.service ] || fail "the user unit is not enabled"
# Every installed program and library (the demo's private ones too) finds what it links against.
while IFS= read -r file; do
	[ -f "$file" ] && head -c4 "$file" | grep -q ELF || continue
	! ldd "$file" 2>&1 | grep -q 'not found' || fail "$file misses a library: $(ldd "$file" 2>&1 | grep 'not found')"
done < <(dpkg -L "${ours[@]}" | grep -E '^/usr/(bin|lib)/')

# The installed tools against the installed simulators.
start "$work/sim.out" sam-sim
export IDREADER_CONFIG=$work/idreader.ini
printf '[ports]\nCOM1=%s\n[service]\norigins=http://page.test\n' "$(head -n1 "$work/sim.out")" >"$IDREADER_CONFIG"
idreader --port COM1 status >"$work/out" 2>&1 || fail "idreader status: $(cat "$work/out")"
idreader --port COM1 read >"$work/out" 2>&1 || fail "idreader read: $(cat "$work/out")"
expect "card read from COM1: resident identity card" "$work/out"
expect "name:" "$work/out"
expect "ID number:" "$work/out"
mkdir "$work/cameras"
cam-sim --socket "$work/cameras/cam.sock" --serial KIT-0001 >/dev/null 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/cameras/cam.sock" ] && break; sleep 0.05; done
export CAMSERIAL_VIRTUAL_CAMERAS=$work/cameras
[ "$(camserial)" = KIT-0001 ] || fail "camserial printed '$(camserial 2>&1)'"

# The Python package with the system's interpreter.
python3 -c 'import idreader, sys; assert idreader.__version__ == sys.argv[1], idreader.__version__' \
	"$(dpkg-query -W -f='${Version}' python3-idreader)" || fail "import idreader"
python3 /usr/share/doc/python3-idreader/examples/python/read_card.py COM1 >"$work/out" 2>&1 ||
	fail "the Python example did not read the card: $(cat "$work/out")"
expect "ID number" "$work/out"

# The service on its taken default port says why it cannot start; on a free port it reads the card.
if timeout 20 idreaderd >"$work/taken.out" 2>&1; then
	fail "idreaderd started on a taken port"
fi
expect "cannot listen" "$work/taken.out"
expect "8765" "$work/taken.out"
kill "$holder"
wait "$holder" 2>/dev/null || true
start "$work/service.out" idreaderd
service=${pids[-1]}
expect "idreaderd listening on http://127.0.0.1:8765" "$work/service.out"
ask() {  # ask METHOD PATH: the service's answer to a request from the listed origin
	python3 - "$1" "$2" <<-'PY'
	import sys, urllib.request
	request = urllib.request.Request("http://127.0.0.1:8765" + sys.argv[2], method=sys.argv[1],
	                                 headers={"Origin": "http://page.test"}, data=b"" if sys.argv[1] == "POST" else None)
	print(urllib.request.urlopen(request, timeout=30).read().decode())
	PY
}
ask POST /v1/readers/1/card >"$work/card.json" || fail "card read through idreaderd"
python3 -c '
import json, sys
fields = json.load(open(sys.argv[1]))["card"]["fields"]
assert fields["name"]["value"] and len(fields["id_number"]["value"]) == 18, fields' "$work/card.json" ||
	fail "the card's fields through idreaderd: $(cat "$work/card.json")"
ask GET /v1/camera/serial >"$work/serial.json" || fail "camera serial through idreaderd"
expect "KIT-0001" "$work/serial.json"

# The packages installed over themselves while the service runs: the running service is told
# of, the kit keeps working.
apt_get install --reinstall /debs/*.deb >"$work/reinstall.log" 2>&1 || { cat "$work/reinstall.log" >&2; fail "reinstall"; }
expect "idreaderd: process $service still runs the replaced program" "$work/reinstall.log"
[ "$(camserial)" = KIT-0001 ] || fail "camserial after the reinstall"
ask POST /v1/readers/1/card >/dev/null || fail "the running service after the reinstall"

# Everything purged while the service runs: the service is stopped, and nothing is left.
apt_get purge "${ours[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "purge"; }
expect "idreaderd: stopping the service of user root (process $service) before removing it" "$work/purge.log"
sleep 0.2
! kill -0 "$service" 2>/dev/null || fail "idreaderd still runs after its package was purged"
stop_helpers
for package in "${ours[@]}"; do
	! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed || fail "$package is still installed"
done
snapshot >"$work/after"
if ! diff "$work/before" "$work/after" >"$work/left"; then
	cat "$work/left" >&2
	fail "files changed by installing and purging the kit"
fi
echo "installed, used and purged ${#ours[@]} packages: ${ours[*]}"
