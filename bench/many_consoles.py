#!/usr/bin/env python3
"""Many consoles of one printer, measured through the real program.

  bench/many_consoles.py [--program=build/netprinter]

Prints: 32 consoles submitting at once (every charge exact, every result
whole), the attach time (program start to banner) of a console that starts
the printer and of one that finds it running, against the start of the
program alone (--version), the latency of a request's report at its console,
and the printer's CPU time while 64 consoles sit idle at their prompts.
"""
import os, subprocess, sys, tempfile, time, select, statistics

from console_output import read_until

program = "build/netprinter"
for arg in sys.argv[1:]:
    if arg.startswith("--program="):
        program = arg.split("=", 1)[1]
program = os.path.abspath(program)
env = dict(os.environ, NETPRINTER_ADMIN_PASSWORD="bench")
PROMPT = b"Input Your ID(<=10)\n"


def folder():
    d = tempfile.mkdtemp(prefix="netprinter-bench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    open(os.path.join(d, "consumables.txt"), "w").write("3000 100")
    open(os.path.join(d, "registereduser.txt"), "w").write("kim")
    open(os.path.join(d, "waitqueue.txt"), "w").write("")
    return d


def start(d):
    return subprocess.Popen([program], cwd=d, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def printers_in(d):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/cwd" % pid) == d and b"--serve\0" in open("/proc/%s/cmdline" % pid, "rb").read():
                found.append(int(pid))
        except OSError:
            pass
    return found


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def end_all(consoles):
    for p in consoles:
        p.stdin.close()
        p.stdin = None
    for p in consoles:
        p.communicate(timeout=60)


def submit_32():
    d = folder()
    jobs = 32
    for i in range(jobs):
        open(os.path.join(d, "j%d.txt" % i), "w").write("job%d\n" % i)
    consoles = [start(d) for _ in range(jobs)]
    for p in consoles:
        read_until(p, PROMPT)
    begin = time.monotonic()
    for i, p in enumerate(consoles):
        p.stdin.write(b"kim\nj%d.txt\n" % i)
        p.stdin.flush()
    outs = []
    for p in consoles:
        p.stdin.close()
        p.stdin = None
    for p in consoles:
        out, err = p.communicate(timeout=120)
        outs.append(out)
    took = time.monotonic() - begin
    done = [i for i, out in enumerate(outs) if b"3.Done Printing" in out]
    full = sum(1 for out in outs if b"Wait queue is full" in out)
    ink = sum(len("job%d" % i) for i in done)
    levels = open(os.path.join(d, "consumables.txt")).read()
    exact = levels == "%d %d" % (3000 - ink, 100 - len(done))
    bad = [i for i in done if open(os.path.join(d, "result_of_j%d.txt" % i), "rb").read() != b"job%d\r\n" % i]
    whole = not bad
    if bad:
        print("not whole:", [(i, open(os.path.join(d, "result_of_j%d.txt" % i), "rb").read()) for i in bad[:3]])
    print("32 consoles at once: %d printed, %d refused (queue full), %.2f s; charges exact: %s, results whole: %s"
          % (len(done), full, took, exact, whole))
    return exact and whole and len(done) + full == jobs


def attach_times():
    lone = []
    for _ in range(20):
        t = time.monotonic()
        subprocess.run([program, "--version"], stdout=subprocess.DEVNULL, check=True)
        lone.append(time.monotonic() - t)
    first, later = [], []
    for _ in range(10):
        d = folder()
        t = time.monotonic()
        a = start(d)
        read_until(a, PROMPT)
        first.append(time.monotonic() - t)
        t = time.monotonic()
        b = start(d)
        read_until(b, PROMPT)
        later.append(time.monotonic() - t)
        end_all([a, b])
    ms = lambda xs: statistics.median(xs) * 1000
    print("attach (start to banner): %.1f ms starting the printer, %.1f ms to a running one; "
          "the program alone (--version): %.1f ms" % (ms(first), ms(later), ms(lone)))


def report_latency():
    d = folder()
    a, b = start(d), start(d)
    read_until(a, PROMPT)
    read_until(b, PROMPT)
    times = []
    for i in range(50):
        t = time.monotonic()
        a.stdin.write(b"kim\nnope.txt\n")
        a.stdin.flush()
        read_until(a, PROMPT)
        times.append(time.monotonic() - t)
    end_all([a, b])
    times.sort()
    print("a request's report at its console, with another console attached: median %.2f ms, 95th %.2f ms"
          % (statistics.median(times) * 1000, times[int(len(times) * 0.95)] * 1000))


def idle_cpu():
    d = folder()
    consoles = [start(d) for _ in range(64)]
    for p in consoles:
        read_until(p, PROMPT)
    pid = printers_in(d)[0]
    before = cpu_seconds(pid)
    time.sleep(3)
    used = cpu_seconds(pid) - before
    threads = len(os.listdir("/proc/%d/task" % pid))
    print("64 idle consoles: the printer used %.3f s of CPU in 3 s (%d threads)" % (used, threads))
    end_all(consoles)


ok = submit_32()
attach_times()
report_latency()
idle_cpu()
sys.exit(0 if ok else 1)
