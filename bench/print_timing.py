#!/usr/bin/env python3
"""Timing of printing through the real program.

Measures, each in a fresh working directory:
  1. the process's CPU time against the wall time of a 5-page print
     (target: under 2 %);
  2. the delay from a print's done board to the printing board of the job
     that waited for it (target: under 50 ms);
  3. the delay from "stop" to the stop report while the worker is in a pacing
     wait (target: under 50 ms).

Usage: bench/print_timing.py [path/to/netprinter] [--runs N]
Exits 1 when a target is missed.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

DONE = b"*******************3.Done Printing ****************************\n"
RULE = b"***************************************************************\n"
STOP = b"!!!!!Stop Button!!!!!\n"
HEADER_2 = b"\r\nPage 2 \xbd\xc3\xc0\xdb!\r\n"


def printing_board(user):
    return (b"*******************3.Printing *********************************\n" + RULE +
            b"*******************4. User " + user.encode() + b"*")


def lines(count):
    return "".join(f"l{i}\n" for i in range(count))


class Program:
    """The program in a working directory, its stdout read on a thread with the
    arrival time of every chunk."""

    def __init__(self, binary, workdir):
        self.proc = subprocess.Popen([binary], cwd=workdir, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.out = bytearray()
        self.arrivals = []  # (length of out after the chunk, time it arrived)
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 65536)
            now = time.monotonic()
            with self.cond:
                if not chunk:
                    self.arrivals.append((len(self.out), now))
                    self.cond.notify_all()
                    return
                self.out += chunk
                self.arrivals.append((len(self.out), now))
                self.cond.notify_all()

    def send(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def wait_for(self, needle, count=1, timeout=30.0):
        """The time at which the count-th occurrence of needle arrived."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                at, found = -1, 0
                while found < count:
                    at = self.out.find(needle, at + 1)
                    if at < 0:
                        break
                    found += 1
                if found == count:
                    end = at + len(needle)
                    return next(t for size, t in self.arrivals if size >= end)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no {needle!r} x{count} in output")
                self.cond.wait(left)

    def finish(self, timeout=30.0):
        """Closes stdin and reaps the program; returns its CPU seconds."""
        self.proc.stdin.close()
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid == self.proc.pid:
                self.proc.returncode = os.waitstatus_to_exitcode(status)
                self.reader.join(5)
                return usage.ru_utime + usage.ru_stime
            if time.monotonic() > deadline:
                self.proc.kill()
                raise TimeoutError("program did not end")
            time.sleep(0.01)


WORKDIRS = []


def workdir(jobs):
    path = pathlib.Path(tempfile.mkdtemp(prefix="netprinter-bench-"))
    WORKDIRS.append(path)
    (path / "consumables.txt").write_text("3000 100")
    (path / "registereduser.txt").write_text("kim\nlee")
    (path / "waitqueue.txt").write_text("")
    for name, text in jobs.items():
        (path / name).write_text(text)
    return path


def wait_for_file(path, needle, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and needle in path.read_bytes():
            return
        time.sleep(0.005)
    raise TimeoutError(f"no {needle!r} in {path}")


def cpu_share(binary):
    path = workdir({"five.txt": lines(45)})
    program = Program(binary, path)
    program.send("kim\nfive.txt\n")
    start = program.wait_for(printing_board("kim"))
    end = program.wait_for(DONE)
    cpu = program.finish()
    wall = end - start
    return cpu, wall


def start_delay(binary):
    path = workdir({"a.txt": lines(10), "b.txt": "b\n"})
    program = Program(binary, path)
    program.send("kim\na.txt\n")
    program.wait_for(printing_board("kim"))
    program.send("lee\nb.txt\n")
    done = program.wait_for(DONE)
    started = program.wait_for(printing_board("lee"))
    program.finish()
    return started - done


def stop_delay(binary):
    path = workdir({"a.txt": lines(25)})
    program = Program(binary, path)
    program.send("kim\na.txt\n")
    wait_for_file(path / "result_of_a.txt", HEADER_2)
    time.sleep(0.2)  # well inside the pacing wait
    pressed = time.monotonic()
    program.send("stop\n")
    reported = program.wait_for(STOP)
    program.send("nope.txt\n")
    program.finish()
    return reported - pressed


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?", default=str(root / "build" / "netprinter"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    binary = str(pathlib.Path(args.binary).resolve())

    ok = True
    shares = []
    for _ in range(args.runs):
        cpu, wall = cpu_share(binary)
        shares.append(100.0 * cpu / wall)
        print(f"5-page print: wall {wall * 1000:.0f} ms, process CPU {cpu * 1000:.1f} ms, "
              f"{shares[-1]:.3f} %")
    worst = max(shares)
    ok &= worst < 2.0
    print(f"CPU share, worst of {args.runs}: {worst:.3f} % (target < 2 %)")

    starts = [start_delay(binary) * 1000 for _ in range(args.runs)]
    ok &= max(starts) < 50
    print("done board -> next printing board: " + ", ".join(f"{d:.2f}" for d in starts) +
          f" ms; worst {max(starts):.2f} ms (target < 50 ms)")

    stops = [stop_delay(binary) * 1000 for _ in range(args.runs)]
    ok &= max(stops) < 50
    print("stop -> stop report in a pacing wait: " + ", ".join(f"{d:.2f}" for d in stops) +
          f" ms; worst {max(stops):.2f} ms (target < 50 ms)")

    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        for folder in WORKDIRS:
            shutil.rmtree(folder, ignore_errors=True)
