#!/usr/bin/env python3
"""The sample page in headless Chromium against idreaderd and the reader simulator.

  browser_e2e.py BUILD_DIR [--screenshot PNG]

1. The page, served from an origin that is not listed, is refused and no exchange reaches
   the simulator.
2. The page from the listed origin reads the simulated card and shows the holder's name.
3. A card taken off and put back on the reader shows as card-removed and card-present events
   in the page.
Chromium is driven over its DevTools protocol on a pipe (--remote-debugging-pipe).
"""
import argparse
import base64
import fcntl
import functools
import http.server
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
WEB = os.path.join(ROOT, "examples", "web")


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


class Simulator:
    """sam-sim on a pseudo-terminal; standard input takes its control lines."""

    def __init__(self, program):
        self.process = subprocess.Popen([program, "--baud", "115200"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.slave = self.process.stdout.readline().strip()
        if not self.slave:
            fail("sam-sim did not start")

    def send(self, line):
        """Sends a control line and returns the simulator's answer once it took effect."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def requests(self):
        return int(self.send("requests"))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Service:
    def __init__(self, program, env, interval, log_path, port=0):
        self.log = open(log_path, "w")
        self.log_path = log_path
        self.process = subprocess.Popen([program, "--port", str(port), "--interval", str(interval)], env=env,
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.process.stdout.readline()
        if "http://127.0.0.1:" not in line:
            fail("idreaderd did not start: " + open(log_path).read())
        self.url = line.split()[-1]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=20)
        self.log.close()
        return open(self.log_path).read()


class Browser:
    """Headless Chromium with one page, driven over the DevTools pipe (fd 3 in, fd 4 out)."""

    def __init__(self, profile):
        self.log_path = profile + ".log"
        # The child's ends go above fd 4 first, so that moving them to 3 and 4 cannot clobber one
        # with the other.
        def above_4(fd):
            moved = fcntl.fcntl(fd, fcntl.F_DUPFD, 5)
            os.close(fd)
            return moved

        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        to_browser_r, from_browser_w = above_4(to_browser_r), above_4(from_browser_w)
        program = shutil.which("chromium") or fail("chromium is not installed")
        flags = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--remote-debugging-pipe", "--window-size=1000,1000"]
        self.process = subprocess.Popen(
            ["bash", "-c", 'exec "$0" "$@" 3<&%d 4>&%d' % (to_browser_r, from_browser_w), program] + flags,
            pass_fds=(to_browser_r, from_browser_w), stdout=subprocess.DEVNULL, stderr=open(self.log_path, "w"))
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.pending = b""
        self.next_id = 0
        self.session = None

    def command(self, method, params=None, session=True, timeout=20):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            while b"\0" in self.pending:
                raw, self.pending = self.pending.split(b"\0", 1)
                answer = json.loads(raw)
                if answer.get("id") == self.next_id:
                    if "error" in answer:
                        fail("%s: %s" % (method, answer["error"]))
                    return answer["result"]
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                fail("no answer from chromium to " + method)
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                fail("chromium went away: " + open(self.log_path).read()[-2000:])
            self.pending += chunk

    def open(self, url):
        target = self.command("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.command("Target.attachToTarget", {"targetId": target, "flatten": True},
                                    session=False)["sessionId"]
        self.command("Emulation.setDeviceMetricsOverride",
                     {"width": 1000, "height": 900, "deviceScaleFactor": 1, "mobile": False})
        self.command("Page.navigate", {"url": url})

    def evaluate(self, expression):
        result = self.command("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return result["result"].get("value")

    def wait_for(self, expression, what, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return
            time.sleep(0.1)
        fail("timed out waiting for " + what + "; page shows: " +
             str(self.evaluate("document.body ? document.body.innerText : ''")))

    def screenshot(self, path):
        data = self.command("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))

    def close(self):
        try:
            self.command("Browser.close", session=False, timeout=5)
        except (SystemExit, OSError):
            pass
        for fd in (self.to_browser, self.from_browser):
            os.close(fd)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="idreaderd-e2e-")
    started = time.monotonic()

    pages = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                            functools.partial(QuietHandler, directory=WEB))
    threading.Thread(target=pages.serve_forever, daemon=True).start()
    page_port = pages.server_address[1]
    listed = "http://127.0.0.1:%d" % page_port
    unlisted = "http://localhost:%d" % page_port

    sim = Simulator(os.path.join(build, "tools/sam-sim/sam-sim"))
    cameras = os.path.join(work, "cameras")
    readers = os.path.join(work, "readers")
    os.makedirs(cameras)
    os.makedirs(readers)
    camera = subprocess.Popen([os.path.join(build, "tools/cam-sim/cam-sim"), "--socket",
                               os.path.join(cameras, "camera.sock"), "--serial", "ORV3370A24120001XY7Q"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    settings = os.path.join(work, "idreader.ini")
    with open(settings, "w") as out:
        out.write("[ports]\nCOM1=%s\n[service]\norigins=%s\n" % (sim.slave, listed))
    env = dict(os.environ, IDREADER_CONFIG=settings, IDREADER_VIRTUAL_READERS=readers,
               CAMSERIAL_VIRTUAL_CAMERAS=cameras)
    for _ in range(50):
        if os.path.exists(os.path.join(cameras, "camera.sock")):
            break
        time.sleep(0.1)
    daemon = os.path.join(build, "service/idreaderd")
    browser = None
    service = None
    try:
        # 1. Unlisted origin, no watcher: nothing may reach the reader.
        service = Service(daemon, env, 0, os.path.join(work, "refused.log"))
        before = sim.requests()
        browser = Browser(os.path.join(work, "profile-1"))
        browser.open("%s/index.html?service=%s" % (unlisted, service.url))
        browser.wait_for("document.body.dataset.state === 'refused'", "the refusal in the page")
        error = browser.evaluate("document.getElementById('error').textContent")
        # What a hostile page would try next: read the card, subscribe to the events.
        browser.evaluate("fetch('%s/v1/readers/1/card', {method: 'POST'}).catch(() => 0);"
                         "new WebSocket('%s/v1/events'); 0" % (service.url, service.url.replace("http", "ws")))
        time.sleep(1)
        name = browser.evaluate("document.getElementById('name').textContent")
        browser.close()
        browser = None
        after = sim.requests()
        log = service.stop()
        refused = log.count("origin_not_allowed")
        print("unlisted origin %s: page shows %r; %d request(s) refused with 403, %d exchange(s) reached the simulator"
              % (unlisted, error, refused, after - before), flush=True)
        if after != before or name or refused < 3 or "refused" not in error:
            fail("the unlisted origin was not refused cleanly")

        # 2. Listed origin, watcher every 200 ms: the card is read and shown.
        service = Service(daemon, env, 200, os.path.join(work, "served.log"))
        browser = Browser(os.path.join(work, "profile-2"))
        browser.open("%s/index.html?service=%s" % (listed, service.url))
        browser.wait_for("document.getElementById('name').textContent === 'ORVIK TESTER'", "the holder's name")
        browser.wait_for("document.getElementById('camera').textContent === 'ORV3370A24120001XY7Q'",
                         "the camera's serial number")
        print("listed origin %s: the page shows the name %r and the camera serial" % (listed, "ORVIK TESTER"),
              flush=True)

        # 3. Card off, card on: both events in the page.
        count = "document.querySelectorAll('#events li.%s').length"
        present = browser.evaluate(count % "card-present")
        sim.send("card off")
        browser.wait_for((count % "card-removed") + " >= 1", "card-removed in the page")
        sim.send("card on")
        browser.wait_for((count % "card-present") + " > %d" % present, "card-present in the page")
        browser.wait_for("document.getElementById('name').textContent === 'ORVIK TESTER'",
                         "the card read again after card-present")
        print("card off and on: card-removed and card-present shown in the page", flush=True)
        if args.screenshot:
            browser.screenshot(args.screenshot)
            print("screenshot: " + args.screenshot, flush=True)
        browser.close()
        browser = None
        log = service.stop()
        if "ORVIK" in log or "TESTER" in log:
            fail("card data in the service's log")
    finally:
        if browser:
            browser.close()
        if service:
            service.stop()
        sim.stop()
        camera.terminate()
        camera.wait()
        pages.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("browser test passed in %.1f s" % (time.monotonic() - started), flush=True)


if __name__ == "__main__":
    main()
