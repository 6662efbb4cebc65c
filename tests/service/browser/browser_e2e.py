#!/usr/bin/env python3
"""The sample page in headless Chromium against idreaderd and the reader simulator.

  browser_e2e.py BUILD_DIR [--screenshot PNG]

1. The page, served from an origin that is not listed, is refused and no exchange reaches
   the simulator; a service parameter that is not a loopback address is refused by the page.
2. The page from the listed origin reads nothing until Read card is clicked, then shows the
   holder's name.
3. A card taken off and put back on the reader shows as card-removed and card-present events
   in the page, and is read again only on a click.
4. Framed by another page, the page does not run: its server forbids framing, and the page's
   own check stops it where a server did not.
Chromium is driven over its DevTools protocol on a pipe (--remote-debugging-pipe).
"""
import argparse
import base64
import fcntl
import importlib.util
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
_spec = importlib.util.spec_from_file_location("serve", os.path.join(WEB, "serve.py"))
serve = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(serve)

# A page that frames the page named by its ?src= parameter.
FRAME_PAGE = """<!doctype html><meta charset="utf-8"><body><script>
const frame = document.createElement("iframe");
frame.id = "f";
frame.src = new URLSearchParams(location.search).get("src");
document.body.appendChild(frame);
</script></body>"""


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
    def __init__(self, program, env, interval, log_path, port=0, arguments=()):
        """arguments: what comes between program and its options (wine's program to run)."""
        self.log = open(log_path, "w")
        self.log_path = log_path
        self.process = subprocess.Popen([program] + list(arguments) + ["--port", str(port), "--interval", str(interval)],
                                        env=env, stdout=subprocess.PIPE, stderr=self.log, text=True)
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


class TestPages(serve.PageHandler):
    """The sample page as its own server serves it; under /unguarded/ without the headers that
    forbid framing, and /frame.html, a page that frames another."""

    frame_file = None

    def log_message(self, *args):
        pass

    def end_headers(self):
        if self.path.startswith("/unguarded/"):
            super(serve.PageHandler, self).end_headers()
        else:
            super().end_headers()

    def translate_path(self, path):
        if path.startswith("/frame.html"):
            return self.frame_file
        if path.startswith("/unguarded/"):
            path = path[len("/unguarded"):]
        return super().translate_path(path)


def refusals(log, kind):
    """Requests the service's log summarises as refused for kind."""
    total = 0
    for line in log.splitlines():
        words = line.split()
        if "refused" in words and line.endswith(": " + kind):
            total += int(words[words.index("refused") + 1])
    return total


def start_devices(build, work, origin):
    """A simulated reader on COM1 and a simulated camera, and the settings that list origin.

    Returns the simulator, the camera's process and the environment for idreaderd."""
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
        out.write("[ports]\nCOM1=%s\n[service]\norigins=%s\n" % (sim.slave, origin))
    env = dict(os.environ, IDREADER_CONFIG=settings, IDREADER_VIRTUAL_READERS=readers,
               CAMSERIAL_VIRTUAL_CAMERAS=cameras)
    for _ in range(50):
        if os.path.exists(os.path.join(cameras, "camera.sock")):
            break
        time.sleep(0.1)
    return sim, camera, env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="idreaderd-e2e-")
    started = time.monotonic()

    TestPages.frame_file = os.path.join(work, "frame.html")
    with open(TestPages.frame_file, "w") as out:
        out.write(FRAME_PAGE)
    pages = serve.serve(0, directory=WEB, handler=TestPages)
    threading.Thread(target=pages.serve_forever, daemon=True).start()
    page_port = pages.server_address[1]
    listed = "http://127.0.0.1:%d" % page_port
    unlisted = "http://localhost:%d" % page_port

    sim, camera, env = start_devices(build, work, listed)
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
        refused = refusals(log, "origin_not_allowed")
        print("unlisted origin %s: page shows %r; %d request(s) refused with 403, %d exchange(s) reached the simulator"
              % (unlisted, error, refused, after - before), flush=True)
        if after != before or name or refused < 3 or "refused" not in error:
            fail("the unlisted origin was not refused cleanly")

        # 2. Listed origin, watcher every 200 ms: nothing is read until Read card is clicked.
        service = Service(daemon, env, 200, os.path.join(work, "served.log"))
        browser = Browser(os.path.join(work, "profile-2"))
        for bad in ("http://evil.example:%s" % service.url.rsplit(":", 1)[1], "http://127.0.0.1.evil.example/",
                    service.url + "/v1/readers/1/card#"):
            browser.open("%s/index.html?service=%s" % (listed, bad))
            browser.wait_for("document.body.dataset.state === 'bad-service'", "the refusal of service=" + bad)
        print("service parameter not on a loopback address: refused by the page", flush=True)
        browser.open("%s/index.html?service=%s" % (listed, service.url))
        browser.wait_for("document.body.dataset.state === 'ready'", "the page to be ready")
        browser.wait_for("document.getElementById('camera').textContent === 'ORV3370A24120001XY7Q'",
                         "the camera's serial number")
        time.sleep(1)
        if "/card" in open(service.log_path).read() or browser.evaluate("document.getElementById('name').textContent"):
            fail("the page read the card before it was asked to")
        browser.evaluate("document.getElementById('read').click()")
        browser.wait_for("document.getElementById('name').textContent === 'ORVIK TESTER'", "the holder's name")
        print("listed origin %s: nothing read on load; on the click the page shows the name %r and the camera serial"
              % (listed, "ORVIK TESTER"), flush=True)

        # 3. Card off, card on: both events in the page; read again on a click only.
        count = "document.querySelectorAll('#events li.%s').length"
        present = browser.evaluate(count % "card-present")
        sim.send("card off")
        browser.wait_for((count % "card-removed") + " >= 1", "card-removed in the page")
        browser.wait_for("document.getElementById('name').textContent === ''", "the card cleared")
        sim.send("card on")
        browser.wait_for((count % "card-present") + " > %d" % present, "card-present in the page")
        time.sleep(0.5)
        if browser.evaluate("document.getElementById('name').textContent"):
            fail("the page read the card on an event")
        browser.evaluate("document.getElementById('read').click()")
        browser.wait_for("document.getElementById('name').textContent === 'ORVIK TESTER'",
                         "the card read again on the click")
        print("card off and on: card-removed and card-present shown in the page, read again on the click", flush=True)
        if args.screenshot:
            browser.screenshot(args.screenshot)
            print("screenshot: " + args.screenshot, flush=True)

        # 4. Framed: the server's header keeps the page out of the frame; without the header
        # the page's own check stops it. Neither asks the service anything.
        asked = open(service.log_path).read().count("GET /v1/readers ")
        target = "%s/index.html?service=%s" % (listed, service.url)
        browser.open("%s/frame.html?src=%s" % (listed, target))
        time.sleep(2)
        shown = browser.evaluate("(() => { const d = document.getElementById('f').contentDocument;"
                                 " return d && d.body ? (d.body.dataset.state || d.body.innerText.slice(0, 80)) : null; })()")
        if shown and ("Identity card reader" in shown or shown in ("ready", "refused")):
            fail("the page ran in a frame despite its server's header: " + repr(shown))
        browser.open("%s/frame.html?src=%s" % (listed, target.replace("/index.html", "/unguarded/index.html")))
        browser.wait_for("(() => { const d = document.getElementById('f').contentDocument;"
                         " return !!d && !!d.body && d.body.dataset.state === 'framed'; })()", "the page's own framing check")
        if open(service.log_path).read().count("GET /v1/readers ") != asked:
            fail("a framed page asked the service")
        print("framed: kept out by its server's header, and stopped by its own check without it", flush=True)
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
