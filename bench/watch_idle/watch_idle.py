#!/usr/bin/env python3
"""Idle cost of `idreader watch` and of the Python package's idreader.watch.

  watch_idle.py [BUILD_DIR] [--seconds N] [--interval MS]

A simulated reader on a serial line (COM1) and two virtual USB readers, no card on any of
them: the watcher asks all three every interval and finds nothing. Prints the CPU time the
watcher spent (user and system) over N seconds as a share of one core, and the rounds it made.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def start_sim(build, *extra):
    sim = subprocess.Popen([os.path.join(build, "tools/sam-sim/sam-sim"), "--baud", "115200", *extra],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return sim, sim.stdout.readline().strip()


def measure(label, command, env, seconds, requests):
    watcher = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for _ in range(3):  # the three readers reported attached: the watch is running
        watcher.stdout.readline()
    time.sleep(1)
    before, asked = cpu_seconds(watcher.pid), requests()
    start = time.monotonic()
    time.sleep(seconds)
    used, elapsed, asked = cpu_seconds(watcher.pid) - before, time.monotonic() - start, requests() - asked
    watcher.terminate()
    watcher.wait(timeout=10)
    print("%-28s %6.2f %% of a core  (%.2f s CPU in %.0f s, %d finds on COM1)"
          % (label, 100 * used / elapsed, used, elapsed, asked), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--interval", type=int, default=500)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="watch-idle-")
    readers = os.path.join(work, "readers")
    os.makedirs(readers)
    sims = []
    try:
        serial, slave = start_sim(build)
        sims.append(serial)
        for name in ("a", "b"):
            sims.append(start_sim(build, "--usb", os.path.join(readers, name + ".sock"))[0])
        for sim in sims:
            sim.stdin.write("card off\n")
            sim.stdin.flush()
            sim.stdout.readline()
        settings = os.path.join(work, "idreader.ini")
        with open(settings, "w") as out:
            out.write("[ports]\nCOM1=%s\n" % slave)
        env = dict(os.environ, IDREADER_CONFIG=settings, IDREADER_VIRTUAL_READERS=readers,
                   IDREADER_LIB=os.path.join(build, "idreader/libidreader.so.1"),
                   IDCARD_LIB=os.path.join(build, "idcard/libidcard.so.1"),
                   PYTHONPATH=os.path.join(ROOT, "python"))

        def requests():
            serial.stdin.write("requests\n")
            serial.stdin.flush()
            return int(serial.stdout.readline())

        print("three readers without a card, every %d ms, %.0f s each:" % (args.interval, args.seconds))
        measure("idreader watch", [os.path.join(build, "tools/idreader-cli/idreader"), "watch", "--interval",
                                   str(args.interval)], env, args.seconds, requests)
        code = ("import sys, idreader\n"
                "for e in idreader.watch(interval=%f):\n    print(e.kind, e.port, flush=True)\n" % (args.interval / 1000))
        measure("idreader.watch (Python)", [sys.executable, "-c", code], env, args.seconds, requests)
    finally:
        for sim in sims:
            sim.terminate()
            sim.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
