#!/usr/bin/env python3
"""Floods of the printer's own user, measured through the real program.

  bench/floods.py [--program=build/netprinter] [--seconds=10]

Prints:
- flood delay: with three processes opening connections that never say
  hello, how long a console takes to end on SIGTERM, another at the end of
  its input, and a --status to answer;
- threads at 5,000 status requests closed at once beside a queue just under
  its 1 MiB cap: the printer's most threads, and how long a console's answer
  took meanwhile;
- memory of an unread terminal: a console on a pseudo-terminal nobody reads
  while its window is resized for --seconds: the printer's VmRSS before and
  after, and whether the console was ended.
"""
import fcntl, os, pty, select, signal, socket, struct, subprocess, sys, tempfile, termios, time

from console_output import read_until

program = "build/netprinter"
seconds = 10.0
for arg in sys.argv[1:]:
    if arg.startswith("--program="):
        program = arg.split("=", 1)[1]
    elif arg.startswith("--seconds="):
        seconds = float(arg.split("=", 1)[1])
program = os.path.abspath(program)
PROMPT = b"Input Your ID(<=10)\n"


def folder(queue=""):
    d = tempfile.mkdtemp(prefix="netprinter-floods-")
    open(os.path.join(d, "consumables.txt"), "w").write("3000 100")
    open(os.path.join(d, "registereduser.txt"), "w").write("kim")
    open(os.path.join(d, "waitqueue.txt"), "w").write(queue)
    root = tempfile.mkdtemp(prefix="netprinter-floods-root-")
    env = dict(os.environ, NETPRINTER_ADMIN_PASSWORD="bench", NETPRINTER_TMPDIR=root)
    return d, root, env


def socket_of(d, root):
    info = os.stat(d)
    return "%s/netprinter-%d/%d-%d.socket" % (root, os.geteuid(), info.st_dev, info.st_ino)


def start(d, env, *args):
    return subprocess.Popen([program, *args], cwd=d, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def printer_of(d):
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/cwd" % pid) == d and b"--serve\0" in open("/proc/%s/cmdline" % pid, "rb").read():
                return int(pid)
        except OSError:
            pass
    return None


def status_field(pid, name):
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith(name + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return -1


def forked(work):
    pid = os.fork()
    if pid == 0:
        try:
            # Nothing of the bench stays open here: a console's stdin kept
            # open by a flood would never end.
            os.closerange(3, 65536)
            signal.alarm(120)
            work()
        finally:
            os._exit(0)
    return pid


def silent_flood(path):
    kept = []
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(path)
        except OSError:
            pass
        kept.append(s)
        if len(kept) > 32:
            kept.pop(0).close()


def stop(pids):
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    for pid in pids:
        os.waitpid(pid, 0)


def timed(action):
    begin = time.monotonic()
    action()
    return time.monotonic() - begin


def flood_delay():
    d, root, env = folder()
    first, second = start(d, env), start(d, env)
    read_until(first, PROMPT)
    read_until(second, PROMPT)
    path = socket_of(d, root)
    floods = [forked(lambda: silent_flood(path)) for _ in range(3)]
    time.sleep(1.0)

    def term():
        first.send_signal(signal.SIGTERM)
        first.wait(timeout=60)

    def end_input():
        second.stdin.close()
        second.wait(timeout=60)

    def status():
        subprocess.run([program, "--status"], cwd=d, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)

    figures = (timed(term), timed(end_input), timed(status))
    stop(floods)
    print("flood delay (3 silent floods): SIGTERM %.3f s, end of input %.3f s, --status %.3f s"
          % figures)


def status_requests():
    names = []
    size = 0
    while size < 1_040_000:
        names.append("q%d.txt" % (100000 + len(names)))
        size += len(names[-1]) + 1
    d, root, env = folder("\n".join(names))
    console = start(d, env)
    read_until(console, PROMPT)
    printer = printer_of(d)
    path = socket_of(d, root)
    request = struct.pack("<HH", 6, 0)

    def requests(count):
        def work():
            for _ in range(count):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    s.connect(path)
                    s.send(request)
                except OSError:
                    pass
                s.close()
        return work

    before = status_field(printer, "Threads")
    senders = [forked(requests(1250)) for _ in range(4)]
    most = before
    # The console asks once the requests are arriving.
    time.sleep(0.2)
    begin = time.monotonic()
    console.stdin.write(b"kim\n")
    console.stdin.flush()
    answered = None
    got = b""
    running = set(senders)
    while running or answered is None:
        for pid in list(running):
            if os.waitpid(pid, os.WNOHANG) != (0, 0):
                running.discard(pid)
        most = max(most, status_field(printer, "Threads"))
        ready, _, _ = select.select([console.stdout], [], [], 0.01)
        if ready and answered is None:
            got += os.read(console.stdout.fileno(), 65536)
            if b"Input Your Txtfile" in got:
                answered = time.monotonic() - begin
        if time.monotonic() - begin > 90:
            break
    stop(running)
    end = time.monotonic() + 30
    while time.monotonic() < end:
        most = max(most, status_field(printer, "Threads"))
        if status_field(printer, "Threads") <= before + 1:
            break
        time.sleep(0.05)
    console.stdin.close()
    console.wait(timeout=60)
    print("5,000 status requests closed at once, 1 MiB queue: threads %d before, %d at most; "
          "a console's answer meanwhile %s" % (before, most,
                                               "%.3f s" % answered if answered else "never"))


def unread_terminal():
    d, root, env = folder()
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    env = dict(env, TERM="xterm")
    p = subprocess.Popen([program], cwd=d, env=env, stdin=slave, stdout=slave, stderr=slave,
                         start_new_session=True,
                         preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    got = b""
    while b"Input Your ID" not in got:
        ready, _, _ = select.select([master], [], [], 20)
        if not ready:
            raise RuntimeError("no prompt")
        got += os.read(master, 65536)
    printer = None
    while printer is None:
        printer = printer_of(d)
    before = status_field(printer, "VmRSS")
    end = time.monotonic() + seconds
    turn = 0
    ended_at = None
    while time.monotonic() < end:
        turn += 1
        rows, columns = 24 + turn % 20, 40 + turn % 100
        fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        os.killpg(p.pid, signal.SIGWINCH)
        if p.poll() is not None:
            ended_at = seconds - (end - time.monotonic())
            break
        time.sleep(0.002)
    after = status_field(printer, "VmRSS")
    if p.poll() is None:
        p.kill()
    p.wait()
    os.close(master)
    print("unread terminal, %d resizes: printer VmRSS %d kB before, %d kB after; console %s"
          % (turn, before, after,
             "ended after %.1f s with %s" % (ended_at, p.returncode) if ended_at else "still running"))


flood_delay()
status_requests()
unread_terminal()
