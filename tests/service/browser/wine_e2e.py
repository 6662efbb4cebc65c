#!/usr/bin/env python3
"""idreaderd.exe under wine64 against the reader simulator, with the sample page in headless
Chromium on Linux.

  wine_e2e.py LINUX_BUILD WINDOWS_BIN [--wine RUNNER --wineserver SERVER --prefix-ready]

WINDOWS_BIN holds idreaderd.exe beside idreader.dll and camserial.dll (an installed bin/).
The reader is sam-sim on a pseudo-terminal mapped to COM5 in a fresh wine64 prefix, or with
--prefix-ready in the prefix $WINEPREFIX names, run by RUNNER (scripts/wine32-run for the 32-bit
build); the service's origins are in WIN.INI [idreaderd].
1. The page from an unlisted origin is refused and no exchange reaches the simulator.
2. The page from the listed origin reads the holder's name on a click.
3. A second start on the same port says the port is taken and exits non-zero; started with a
   console of its own (as at logon) it says so in %LOCALAPPDATA%\\idreaderd\\idreaderd.log.
4. --stop ends the running service and exits 0; a second --stop finds none and exits 0.
Prints a card read's latency over HTTP through idreaderd.exe and, for comparison, through the
Linux idreaderd against the same simulator.
"""
import argparse
import glob
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("browser_e2e", os.path.join(HERE, "browser_e2e.py"))
e2e = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(e2e)
fail = e2e.fail

COM = 5
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"


def wine(env, *args, **kwargs):
    """Runs a program under wine and returns its exit and output (standard error in it)."""
    return subprocess.run([WINE] + list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kwargs)


def quietly(env, *command):
    # Wine's server and background services outlive the program that starts them and would keep
    # a captured output open: they get none.
    subprocess.run(list(command), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)


def prepare_prefix(env, pty, origin, fresh):
    """COMn mapped to the simulator and the service's origins in WIN.INI; a new prefix if fresh."""
    if fresh:
        quietly(env, WINESERVER, "-p")
        quietly(env, WINE, "wineboot", "-i")
    quietly(env, WINE, "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM%d" % COM, "/t", "REG_SZ", "/d", pty, "/f")
    # The port mapping is read when wine starts its services.
    quietly(env, WINESERVER, "-k")
    quietly(env, WINESERVER, "-w")
    quietly(env, WINESERVER, "-p")
    quietly(env, WINE, "wineboot")
    with open(os.path.join(env["WINEPREFIX"], "drive_c/windows/win.ini"), "a", newline="") as out:
        out.write("\r\n[idreaderd]\r\norigins=%s\r\n" % origin)


class WineService(e2e.Service):
    def __init__(self, exe, env, interval, log_path, port=0):
        super().__init__(WINE, env, interval, log_path, port, arguments=[exe])


def read_latency(url, origin, port, rounds=5):
    """Median seconds of a card read over HTTP (the page's own request) through the service."""
    times = []
    for _ in range(rounds):
        request = urllib.request.Request("%s/v1/readers/%d/card" % (url, port), method="POST",
                                         headers={"Origin": origin})
        started = time.monotonic()
        with urllib.request.urlopen(request, timeout=30) as answer:
            body = answer.read().decode()
        times.append(time.monotonic() - started)
        if "ORVIK" not in body:
            fail("the card read answered " + body[:200])
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("bin")
    parser.add_argument("--wine", help="the program that runs a Windows program (default wine64)")
    parser.add_argument("--wineserver")
    parser.add_argument("--prefix-ready", action="store_true", help="use the prefix $WINEPREFIX names")
    args = parser.parse_args()
    global WINE, WINESERVER
    WINE = args.wine or WINE
    WINESERVER = args.wineserver or WINESERVER
    build = os.path.abspath(args.build)
    exe = os.path.join(os.path.abspath(args.bin), "idreaderd.exe")
    work = tempfile.mkdtemp(prefix="idreaderd-wine-")
    started = time.monotonic()
    env = dict(os.environ, WINEDEBUG="-all")
    if not args.prefix_ready:
        env["WINEPREFIX"] = os.path.join(work, "prefix")
    for name in ("IDREADER_VIRTUAL_READERS", "CAMSERIAL_VIRTUAL_CAMERAS", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)

    pages = e2e.serve.serve(0, directory=e2e.WEB, handler=e2e.TestPages)
    threading.Thread(target=pages.serve_forever, daemon=True).start()
    page_port = pages.server_address[1]
    listed = "http://127.0.0.1:%d" % page_port
    unlisted = "http://localhost:%d" % page_port

    sim = e2e.Simulator(os.path.join(build, "tools/sam-sim/sam-sim"))
    browser = None
    service = None
    try:
        prepare_prefix(env, sim.slave, listed, not args.prefix_ready)
        print("wine prefix ready in %.1f s" % (time.monotonic() - started), flush=True)

        version = wine(env, exe, "--version").stdout.strip()
        if not version.startswith("idreaderd (Orvik kit) "):
            fail("--version says " + repr(version))

        # 1. Unlisted origin, no watcher: nothing may reach the reader.
        service = WineService(exe, env, 0, os.path.join(work, "refused.log"))
        before = sim.requests()
        browser = e2e.Browser(os.path.join(work, "profile-1"))
        browser.open("%s/index.html?service=%s" % (unlisted, service.url))
        browser.wait_for("document.body.dataset.state === 'refused'", "the refusal in the page", timeout=60)
        browser.evaluate("fetch('%s/v1/readers/%d/card', {method: 'POST'}).catch(() => 0); 0" % (service.url, COM))
        time.sleep(1)
        browser.close()
        browser = None
        after = sim.requests()
        stop = wine(env, exe, "--stop", timeout=60)
        if stop.returncode != 0 or "stopped" not in stop.stdout:
            fail("--stop: exit %d, %r" % (stop.returncode, stop.stdout))
        try:
            service.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail("idreaderd.exe still runs after --stop said it stopped")
        log = service.stop()
        refused = e2e.refusals(log, "origin_not_allowed")
        print("unlisted origin %s: refused in the page, %d request(s) refused, %d exchange(s) reached the simulator"
              % (unlisted, refused, after - before), flush=True)
        if after != before or refused < 2:
            fail("the unlisted origin was not refused cleanly:\n" + log)
        print("--stop: %s" % stop.stdout.strip(), flush=True)

        # 2. Listed origin: the card read on a click.
        service = WineService(exe, env, 200, os.path.join(work, "served.log"))
        browser = e2e.Browser(os.path.join(work, "profile-2"))
        browser.open("%s/index.html?service=%s" % (listed, service.url))
        browser.wait_for("document.body.dataset.state === 'ready'", "the page to be ready", timeout=60)
        browser.wait_for("document.getElementById('port').value === '%d'" % COM, "COM%d in the page" % COM)
        browser.evaluate("document.getElementById('read').click()")
        browser.wait_for("document.getElementById('name').textContent === 'ORVIK TESTER'", "the holder's name",
                         timeout=60)
        browser.close()
        browser = None
        print("listed origin %s: the page read the name 'ORVIK TESTER' on COM%d through idreaderd.exe"
              % (listed, COM), flush=True)
        wine_latency = read_latency(service.url, listed, COM)

        # 3. A second start on the taken port.
        port = service.url.rsplit(":", 1)[1]
        second = wine(env, exe, "--port", port, "--interval", "0", timeout=60)
        said = second.stdout.replace("\r", "").strip()
        if second.returncode == 0 or "port %s is taken" % port not in said:
            fail("a second start: exit %d, %r" % (second.returncode, said))
        print("second start: exit %d, %r" % (second.returncode, said.splitlines()[-1]), flush=True)

        # 3b. Started as at logon, with a console of its own that it hides: what it says goes to
        # the user's log file, since nobody would see the console.
        logs = os.path.join(env["WINEPREFIX"], "drive_c/users/*/AppData/Local/idreaderd/idreaderd.log")
        for old in glob.glob(logs):
            os.remove(old)
        wine(env, "cmd", "/c", "start", "", "idreaderd.exe", "--port", port, "--interval", "0",
             cwd=os.path.dirname(exe), timeout=60)
        deadline = time.monotonic() + 60
        said = ""
        while time.monotonic() < deadline and "port %s is taken" % port not in said:
            time.sleep(0.5)
            for path in glob.glob(logs):
                with open(path, encoding="utf-8", errors="replace") as log_file:
                    said = log_file.read()
        if "port %s is taken" % port not in said:
            fail("a start with its own console left no log in %%LOCALAPPDATA%%\\idreaderd: %r" % said)
        print("a start with its own console logged to %%LOCALAPPDATA%%\\idreaderd\\idreaderd.log: %r"
              % said.strip().splitlines()[-1], flush=True)

        # 4. --stop ends it; then none runs.
        stop = wine(env, exe, "--stop", timeout=60)
        try:
            service.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail("idreaderd.exe still runs after --stop")
        again = wine(env, exe, "--stop", timeout=60)
        if stop.returncode != 0 or again.returncode != 0 or "none was running" not in again.stdout:
            fail("--stop: exit %d %r, then exit %d %r" % (stop.returncode, stop.stdout, again.returncode, again.stdout))
        log = service.stop()
        if "ORVIK" in log or "TESTER" in log:
            fail("card data in the service's log")
        print("--stop ended the service (exit 0); a second --stop: %r" % again.stdout.strip(), flush=True)

        # The same read through the Linux service, for comparison.
        settings = os.path.join(work, "idreader.ini")
        with open(settings, "w") as out:
            out.write("[ports]\nCOM%d=%s\n[service]\norigins=%s\n" % (COM, sim.slave, listed))
        linux_env = dict(os.environ, IDREADER_CONFIG=settings)
        service = e2e.Service(os.path.join(build, "service/idreaderd"), linux_env, 0, os.path.join(work, "linux.log"))
        linux_latency = read_latency(service.url, listed, COM)
        service.stop()
        service = None
        print("card read over HTTP, median of 5: %.0f ms through idreaderd.exe under %s, %.0f ms through "
              "idreaderd on Linux" % (wine_latency * 1000, os.path.basename(WINE), linux_latency * 1000), flush=True)
    finally:
        if browser:
            browser.close()
        if service:
            service.stop()
        sim.stop()
        pages.shutdown()
        if not args.prefix_ready:
            quietly(env, WINESERVER, "-k")
        shutil.rmtree(work, ignore_errors=True)
    print("idreaderd.exe under %s passed in %.1f s" % (os.path.basename(WINE), time.monotonic() - started), flush=True)


if __name__ == "__main__":
    main()
