# What the python benchmarks share: reading a console program's output up to
# a text, with a deadline.
import os
import select
import time


def read_until(p, text, timeout=30.0, got=b""):
    """Reads p's standard output until text has come, and returns what came;
    raises RuntimeError at the deadline or at the end of the output."""
    deadline = time.monotonic() + timeout
    while text not in got:
        left = deadline - time.monotonic()
        if left <= 0:
            raise RuntimeError("timed out waiting for %r: %r" % (text, got[-200:]))
        ready, _, _ = select.select([p.stdout], [], [], left)
        if ready:
            chunk = os.read(p.stdout.fileno(), 65536)
            if not chunk:
                raise RuntimeError("output ended: %r" % got[-200:])
            got += chunk
    return got
