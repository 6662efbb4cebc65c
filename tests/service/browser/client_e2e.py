#!/usr/bin/env python3
"""The JavaScript client in headless Chromium against idreaderd and the simulators.

  client_e2e.py BUILD_DIR

1. From a listed origin: the readers, a card read with the holder's name, the module's status,
   the camera's serial number, and a typed error for a port without a reader.
2. Events: the first state, then card-removed and card-present when the card leaves and
   returns.
3. The service stops and starts again on the same port: the subscription reports the drop,
   connects again by itself, and the next card event arrives.
4. From an origin that is not listed: the calls fail with OriginNotAllowedError (code -1,
   name origin_not_allowed) and no exchange reaches the simulator.
The pages come from the source tree's root, so the module loads as a page would load it.
"""
import functools
import http.server
import json
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_e2e import ROOT, Browser, Service, fail, start_devices  # noqa: E402

CLIENT = "/javascript/idreader-client/idreader-client.js"


class Pages(http.server.SimpleHTTPRequestHandler):
    """The source tree, plus an empty page to run the client in."""

    def do_GET(self):
        if self.path == "/blank.html":
            body = b"<!doctype html><meta charset='utf-8'><title>client</title>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()

    def log_message(self, *args):
        pass


class Page:
    """A page of one origin with the client loaded as `client` and the module as `m`."""

    def __init__(self, profile, origin, service):
        self.browser = Browser(profile)
        self.browser.open(origin + "/blank.html")
        self.browser.wait_for("document.readyState === 'complete'", "the blank page")
        self.run("window.m = await import('%s'); window.client = new m.IdreaderClient({service: '%s'}); true"
                 % (CLIENT, service))

    def run(self, body):
        """Runs an async function body in the page; returns its value (JSON-able)."""
        result = self.browser.command("Runtime.evaluate", {
            "expression": "(async () => { %s })()" % body, "awaitPromise": True, "returnByValue": True})
        if "exceptionDetails" in result:
            fail("in the page: %s" % json.dumps(result["exceptionDetails"])[:2000])
        return result["result"].get("value")

    def error_of(self, call):
        """The typed error a call rejects with, as [class, name, code, status]."""
        return self.run("try { await %s; return null; } catch (e) { return [e.constructor.name, e.name, e.code, e.status,"
                        " e instanceof m.IdreaderError]; }" % call)

    def close(self):
        self.browser.close()


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="idreader-client-e2e-")
    started = time.monotonic()
    pages = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Pages, directory=ROOT))
    threading.Thread(target=pages.serve_forever, daemon=True).start()
    listed = "http://127.0.0.1:%d" % pages.server_address[1]
    unlisted = "http://localhost:%d" % pages.server_address[1]

    sim, camera, env = start_devices(build, work, listed)
    daemon = os.path.join(build, "service/idreaderd")
    page = None
    service = None
    try:
        service = Service(daemon, env, 200, os.path.join(work, "service-1.log"))
        port = service.url.rsplit(":", 1)[1]

        # 1. The calls from a listed origin.
        page = Page(os.path.join(work, "profile-1"), listed, service.url)
        answer = page.run("const readers = await client.listReaders();"
                          "const read = await client.readCard(readers[0].port);"
                          "return {readers, name: read.card.fields.name.value, photo: read.photo.length,"
                          " status: await client.status(1), serial: await client.cameraSerial()};")
        if [r["port"] for r in answer["readers"]] != [1] or answer["name"] != "ORVIK TESTER":
            fail("readers or card: %r" % answer)
        if answer["status"]["ready"] is not True or answer["serial"] != "ORV3370A24120001XY7Q":
            fail("status or camera: %r" % answer)
        print("listed origin: readers %s, card of %r, status ready, camera %s"
              % ([r["port"] for r in answer["readers"]], answer["name"], answer["serial"]), flush=True)
        error = page.error_of("client.readCard(2)")
        if error[0] != "ReaderError" or error[1] != "port_open_failed" or error[2] != 1 or error[3] != 503 or not error[4]:
            fail("a port without a reader gave %r" % error)
        print("port 2 without a reader: %s %s code %s HTTP %s" % tuple(error[:4]), flush=True)

        # 2. Events.
        page.run("window.events = []; window.connections = []; window.errors = [];"
                 "window.subscription = client.subscribe((e) => events.push(e),"
                 " {minDelayMs: 200, maxDelayMs: 1000, onConnection: (up) => connections.push(up),"
                 "  onError: (e) => errors.push(e.name)}); return true;")
        names = "events.map((e) => e.event)"
        page.browser.wait_for("%s.includes('state')" % names, "the first state")
        sim.send("card off")
        page.browser.wait_for("%s.includes('card-removed')" % names, "card-removed")
        sim.send("card on")
        page.browser.wait_for("%s.includes('card-present')" % names, "card-present")
        print("events: %s" % page.browser.evaluate(names), flush=True)

        # 3. The service goes away and comes back on the same port.
        service.stop()
        page.browser.wait_for("connections.includes(false)", "the drop reported")
        time.sleep(1)  # at least one attempt fails while the service is down
        service = Service(daemon, env, 200, os.path.join(work, "service-2.log"), port=port)
        page.browser.wait_for("connections.filter((up) => up).length === 2", "the connection made again", timeout=30)
        before = page.browser.evaluate("events.length")
        sim.send("card off")
        page.browser.wait_for("events.slice(%d).some((e) => e.event === 'card-removed')" % before,
                              "card-removed after the restart")
        sim.send("card on")
        print("service restarted: connections %s, failed attempts %s, then card-removed arrived"
              % (page.browser.evaluate("connections"), page.browser.evaluate("errors")), flush=True)
        page.run("subscription.close(); return true;")
        page.close()
        page = None

        # 4. An origin that is not listed, with the service's own watcher off: nothing may reach the reader.
        service.stop()
        service = Service(daemon, env, 0, os.path.join(work, "service-3.log"))
        before = sim.requests()
        page = Page(os.path.join(work, "profile-2"), unlisted, service.url)
        for call in ("client.listReaders()", "client.readCard(1)"):
            error = page.error_of(call)
            if error != ["OriginNotAllowedError", "origin_not_allowed", -1, 403, True]:
                fail("%s from the unlisted origin gave %r" % (call, error))
        refused = page.run("const errors = []; const s = client.subscribe(() => {}, {onError: (e) => errors.push(e)});"
                           "while (!errors.length) await new Promise((r) => setTimeout(r, 50));"
                           "s.close(); return errors[0].constructor.name;")
        if refused != "OriginNotAllowedError":
            fail("the event subscription from the unlisted origin gave %r" % refused)
        page.close()
        page = None
        if sim.requests() != before:
            fail("an exchange from the unlisted origin reached the simulator")
        print("unlisted origin %s: OriginNotAllowedError origin_not_allowed code -1 for calls and events;"
              " no exchange reached the simulator" % unlisted, flush=True)
    finally:
        if page:
            page.close()
        if service:
            service.stop()
        sim.stop()
        camera.terminate()
        camera.wait()
        pages.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("client browser test passed in %.1f s" % (time.monotonic() - started), flush=True)


if __name__ == "__main__":
    main()
