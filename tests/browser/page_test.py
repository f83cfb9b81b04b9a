#!/usr/bin/env python3
"""The printer's web page through the real program: a listening printer in a
fresh folder, consoles and a network job joining and leaving, and
/status.json read with a plain HTTP client or the page read in Debian's
headless Chromium through Selenium.

    page_test.py NETPRINTER OUT_DIR http     the JSON field by field, the refusals
    page_test.py NETPRINTER OUT_DIR browser  the page in the browser; writes
                                             OUT_DIR/page-390.png and page-1280.png

The printer runs as `NETPRINTER --serve --listen 127.0.0.1:PORT`.

Chromium and chromedriver are found on PATH, or named by NETPRINTER_CHROMIUM
and NETPRINTER_CHROMEDRIVER. Every wait has a deadline; the printer listens on
127.0.0.1 only, gets SIGTERM if this script dies (PR_SET_PDEATHSIG), and the
whole run ends itself after DEADLINE_S seconds.
"""

import ctypes
import http.client
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

DEADLINE_S = 150
LONG_PAGES = 8


def Fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def Check(condition, message):
    if not condition:
        Fail(message)


def Wait_Until(what, test, timeout=10.0, step=0.05):
    """Polls test until it returns something true; fails naming what."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = test()
            if last:
                return last
        except Exception as error:  # a page mid-redraw, a printer starting
            last = error
        time.sleep(step)
    Fail(f"timed out waiting for {what} (last: {last!r})")


def Die_With_Parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    os.setpgrp()


def Free_Port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Printer:
    """A listening printer in a fresh folder, with its consoles."""

    def __init__(self, program):
        self.program = program
        self.root = tempfile.mkdtemp(prefix="netprinter-page-")
        self.folder = os.path.join(self.root, "office")
        os.mkdir(self.folder)
        self.sockets = tempfile.mkdtemp(prefix="netprinter-sock-")
        os.chmod(self.sockets, 0o700)
        self.env = dict(os.environ, NETPRINTER_TMPDIR=self.sockets, TZ="UTC")
        self.port = Free_Port()
        self.process = None
        self.consoles = []

    def Write(self, name, text):
        with open(os.path.join(self.folder, name), "w", encoding="latin-1") as f:
            f.write(text)

    def Read(self, name):
        with open(os.path.join(self.folder, name), encoding="latin-1") as f:
            return f.read()

    def Start(self):
        self.process = subprocess.Popen(
            [self.program, "--serve", "--listen", f"127.0.0.1:{self.port}"],
            cwd=self.folder, env=self.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=Die_With_Parent)
        Wait_Until("the printer's page", lambda: self.Get("/status.json")[0] == 200)

    def Stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(timeout=10)

    def Console(self, answers):
        """A console of the folder that sends answers and keeps its input
        open, so that it stays until Close_Consoles."""
        console = subprocess.Popen([self.program], cwd=self.folder, env=self.env,
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, preexec_fn=Die_With_Parent)
        console.stdin.write(answers.encode("latin-1"))
        console.stdin.flush()
        self.consoles.append(console)
        return console

    def Close_Consoles(self):
        for console in self.consoles:
            if console.poll() is None:
                console.send_signal(signal.SIGTERM)
        for console in self.consoles:
            try:
                console.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(console.pid, signal.SIGKILL)

    def Get(self, path, method="GET", host=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        try:
            connection.putrequest(method, path, skip_host=True)
            connection.putheader("Host", host or f"127.0.0.1:{self.port}")
            connection.endheaders()
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            connection.close()

    def Status(self):
        status, _, body = self.Get("/status.json")
        Check(status == 200, f"/status.json answered {status}")
        return json.loads(body)

    def Print_Job(self, user, name, data):
        """Sends one IPP Print-Job; the IPP status code of its answer."""
        def Attribute(tag, name, value):
            return (struct.pack(">bH", tag, len(name)) + name.encode() +
                    struct.pack(">H", len(value)) + value.encode())
        message = struct.pack(">bbHI", 2, 0, 0x0002, 1) + b"\x01"
        message += Attribute(0x47, "attributes-charset", "utf-8")
        message += Attribute(0x48, "attributes-natural-language", "en")
        message += Attribute(0x45, "printer-uri", f"ipp://127.0.0.1:{self.port}/ipp/print")
        message += Attribute(0x42, "requesting-user-name", user)
        message += Attribute(0x42, "job-name", name)
        message += Attribute(0x49, "document-format", "text/plain")
        message += b"\x03" + data.encode()
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request("POST", "/ipp/print", body=message,
                               headers={"Content-Type": "application/ipp"})
            answer = connection.getresponse()
            body = answer.read()
            Check(answer.status == 200, f"Print-Job answered HTTP {answer.status}")
            return struct.unpack(">H", body[2:4])[0]
        finally:
            connection.close()

    def Close(self):
        self.Close_Consoles()
        self.Stop()
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.sockets, ignore_errors=True)


def Lines(count, width=20):
    return "".join("x" * width + "\n" for _ in range(count))


def Lay_Out(printer):
    printer.Write("consumables.txt", "2850 97")
    printer.Write("registereduser.txt", "kim\nlee\nnet\n")
    printer.Write("waitqueue.txt", "")
    # 8 pages (70 lines, and the page the last line end begins): about seven
    # seconds at a page a second; 350 ink.
    printer.Write("long.txt", Lines(70, 5))
    printer.Write("<i>x<i>.txt", Lines(5))
    printer.Write("printlog.txt",
                  "2026-05-01T09:30:07 kim old.txt 420 3 printed\n"
                  "2026-05-01T11:02:00 lee caf\xe9.txt 12 1 stopped\n")


def Test_Http(printer):
    """The JSON field by field against the data files, and the refusals."""
    state = printer.Status()
    started = state["since"]
    Check(state["folder"] == os.path.basename(printer.folder), f"folder {state['folder']}")
    Check(state["state"] == "idle" and state["job"] is None, f"not idle: {state}")
    Check(len(state["since"]) == 19 and state["since"][10] == "T", f"since {state['since']}")
    ink, paper = (int(v) for v in printer.Read("consumables.txt").split())
    Check(state["ink"] == {"level": ink, "max": 3000}, f"ink {state['ink']}")
    Check(state["paper"] == {"level": paper, "max": 100}, f"paper {state['paper']}")
    Check(state["queue"] == [], f"queue {state['queue']}")
    logged = [line.split(" ") for line in printer.Read("printlog.txt").splitlines()]
    Check([[e["time"], e["user"], e["file"], str(e["ink"]), str(e["pages"]), e["outcome"]]
           for e in state["log"]] == [line[:2] + ["caf?.txt" if "caf" in line[2] else line[2]]
                                      + line[3:] for line in logged],
          f"log {state['log']}")
    Check(state["chart"] == [{"from": "2026-05-01T09:00:00", "ink": 420, "pages": 3},
                             {"from": "2026-05-01T10:00:00", "ink": 0, "pages": 0},
                             {"from": "2026-05-01T11:00:00", "ink": 12, "pages": 1}],
          f"chart {state['chart']}")

    # A left-over entry, then a console's job: printing, then in the log.
    printer.Write("waitqueue.txt", "gone.txt\n")
    printer.Write("consumables.txt", "1000 50")
    state = printer.Status()
    Check(state["ink"]["level"] == 1000 and state["paper"]["level"] == 50, "levels reread")
    Check(state["queue"] == [{"file": "gone.txt", "user": None, "source": None,
                              "state": "left over"}], f"queue {state['queue']}")
    printer.Console("kim\nlong.txt\n")
    state = Wait_Until("kim's job", lambda: (lambda s: s if s["job"] else None)(printer.Status()))
    Check(state["state"] == "printing" and state["since"] >= started, f"state {state}")
    busy_since = state["since"]
    Check(state["job"]["user"] == "kim" and state["job"]["file"] == "long.txt" and
          state["job"]["source"] == "console" and state["job"]["pages"] == LONG_PAGES and
          1 <= state["job"]["page"] <= 8, f"job {state['job']}")
    Check({"file": "long.txt", "user": "kim", "source": "console", "state": "printing"}
          in state["queue"], f"queue {state['queue']}")
    Check(state["queue"][0]["file"] == "gone.txt", "the queue in file order")
    Check(state["ink"]["level"] == int(printer.Read("consumables.txt").split()[0]),
          "ink after the charge")
    Wait_Until("the end of kim's job", lambda: printer.Status()["job"] is None, timeout=20)
    state = printer.Status()
    # The print took some seconds: the printer became idle after it began.
    Check(state["state"] == "idle" and state["since"] > started and state["since"] >= busy_since
          and state["since"] >= state["log"][-1]["time"], f"since {state['since']}")
    last = state["log"][-1]
    Check(last["user"] == "kim" and last["file"] == "long.txt" and last["pages"] == LONG_PAGES and
          last["outcome"] == "printed", f"log {state['log']}")
    Check(printer.Read("printlog.txt").splitlines()[-1].endswith(
        f"kim long.txt 350 {LONG_PAGES} printed"), "the log line in the file")

    # The refusals: methods, paths (a file of the folder, out of the
    # folder), the Host check. None changes a file.
    files = {name: printer.Read(name) for name in ("consumables.txt", "waitqueue.txt")}
    rows = [
        ("POST of the page", "POST", "/", None, 405),
        ("DELETE of the state", "DELETE", "/status.json", None, 405),
        ("a data file", "GET", "/consumables.txt", None, 404),
        ("out of the folder", "GET", "/../consumables.txt", None, 404),
        ("encoded dots", "GET", "/%2e%2e/consumables.txt", None, 404),
        ("another host", "GET", "/status.json", "evil.example", None),
        ("another host with the port", "GET", "/", f"evil.example:{printer.port}", None),
        ("a name that resolves here", "GET", "/status.json", f"rebind.example:{printer.port}", None),
    ]
    for name, method, path, host, want in rows:
        status, fields, body = printer.Get(path, method, host)
        if want is None:
            Check(400 <= status < 500 and b"ink" not in body, f"{name}: {status} {body[:80]!r}")
        else:
            Check(status == want, f"{name}: {status}")
            Check(b"3000" not in body and b"kim" not in body, f"{name}: {body[:80]!r}")
        if want == 405:
            Check(fields.get("Allow") == "GET, HEAD", f"{name}: Allow {fields.get('Allow')}")
    status, fields, _ = printer.Get("/")
    Check(status == 200 and "script-src 'self'" in fields.get("Content-Security-Policy", "")
          and fields.get("X-Content-Type-Options") == "nosniff", f"the page's fields {fields}")
    Check({name: printer.Read(name) for name in files} == files, "the web side changed a file")


def Chrome(out_dir):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    chromium = os.environ.get("NETPRINTER_CHROMIUM") or shutil.which("chromium")
    driver_path = os.environ.get("NETPRINTER_CHROMEDRIVER") or shutil.which("chromedriver")
    Check(chromium and driver_path, "chromium and chromedriver are needed "
          "(on PATH, or NETPRINTER_CHROMIUM and NETPRINTER_CHROMEDRIVER)")
    profile = tempfile.mkdtemp(prefix="netprinter-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--window-size=1280,1000",
                 "--hide-scrollbars"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=driver_path, log_output=os.path.join(out_dir, "chromedriver.log")) \
        if "log_output" in Service.__init__.__code__.co_varnames else \
        Service(executable_path=driver_path, log_path=os.path.join(out_dir, "chromedriver.log"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(10)
    return driver, profile


def Test_Browser(printer, out_dir):
    from selenium.webdriver.common.by import By

    driver, profile = Chrome(out_dir)
    try:
        def Text(selector):
            return driver.find_element(By.CSS_SELECTOR, selector).text

        driver.get(f"http://127.0.0.1:{printer.port}/")
        # The gauges' numbers, then low and empty as the files change.
        Wait_Until("the ink gauge", lambda: Text("#ink-gauge .amount") == "2850 of 3000")
        Check(Text("#paper-gauge .amount") == "97 of 100", "paper gauge")
        Check(Text("#ink-gauge .mark") == "" and Text("#paper-gauge .mark") == "", "marks")
        Check(Text("#folder") == os.path.basename(printer.folder), "folder")
        Check(Text("#state") == "idle", "idle")
        printer.Write("consumables.txt", "299 0")
        Wait_Until("low ink", lambda: Text("#ink-gauge .amount") == "299 of 3000" and
                   Text("#ink-gauge .mark").lower() == "low", timeout=3)
        Check(Text("#paper-gauge .mark").lower() == "empty", "empty paper")
        printer.Write("consumables.txt", "2850 97")
        Wait_Until("the levels back", lambda: Text("#ink-gauge .amount") == "2850 of 3000",
                   timeout=3)

        # The log, newest first, and the chart's bars.
        rows = driver.find_elements(By.CSS_SELECTOR, "#log-rows tr")
        Check(len(rows) == 2 and "caf?.txt" in rows[0].text and "old.txt" in rows[1].text,
              f"log rows {[r.text for r in rows]}")
        Check(len(driver.find_elements(By.CSS_SELECTOR, "#chart-svg rect.ink-bar")) == 3,
              "three hours charted")

        # Consoles' jobs join: one prints, the escaped name waits behind it.
        printer.Console("kim\nlong.txt\n")
        Wait_Until("kim's job on the page", lambda: Text("#job-file") == "long.txt", timeout=10)
        printer.Console("lee\n<i>x<i>.txt\n")
        Wait_Until("lee's job in the queue",
                   lambda: "<i>x<i>.txt" in Text("#queue-list"), timeout=10)
        Check(not driver.find_elements(By.CSS_SELECTOR, "#queue-list i"), "a name became markup")
        Check("kim" in Text("#job-user") and "console" in Text("#job-source"), "job user, source")
        network = printer.Print_Job("net", "net.txt", Lines(3))
        Check(network == 0, f"Print-Job answered IPP status {network:#06x}")
        Wait_Until("the network job in the queue",
                   lambda: "(network)" in Text("#queue-list"), timeout=10)

        # The progress advances without a reload.
        marker = driver.execute_script("return window.performance.timeOrigin")
        first = Wait_Until("a page number", lambda: (lambda t: t if t.startswith("page ") else None)(
            Text("#job-pages")))
        Wait_Until("the next page", lambda: Text("#job-pages") != first and
                   Text("#job-pages").startswith("page "), timeout=5)
        Check(driver.execute_script("return window.performance.timeOrigin") == marker,
              "the page was reloaded")
        width = float(driver.find_element(By.CSS_SELECTOR, "#job-bar .bar-done").get_attribute("width"))
        Check(width > 0, "the progress bar")

        # Both widths, while a job prints and others wait. The viewport is
        # set through the DevTools protocol, which a window's size cannot
        # make taller than the headless screen.
        def Viewport(width, height):
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})

        for size in (1280, 390):
            Viewport(size, 900)
            Wait_Until(f"the layout at {size}", lambda: driver.execute_script(
                "return document.documentElement.clientWidth") == size)
            overflow = driver.execute_script(
                "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
            Check(overflow <= 0, f"the page is wider than {size} pixels by {overflow}")
            height = driver.execute_script(
                "return Math.ceil(document.documentElement.scrollHeight)")
            Viewport(size, int(height))
            time.sleep(0.3)
            Check(driver.save_screenshot(os.path.join(out_dir, f"page-{size}.png")),
                  f"screenshot at {size}")
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

        # Light and dark as the browser prefers.
        def Background(scheme):
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                "features": [{"name": "prefers-color-scheme", "value": scheme}]})
            return driver.execute_script("return getComputedStyle(document.body).backgroundColor")

        Check(Background("light") == "rgb(243, 245, 248)", "the light background")
        Check(Background("dark") == "rgb(18, 22, 28)", "the dark background")
        driver.save_screenshot(os.path.join(out_dir, "page-dark.png"))
        Background("light")

        # Jobs leave: the queue empties and the printer goes idle.
        Wait_Until("the printer idle", lambda: Text("#state") == "idle", timeout=30)
        Wait_Until("the queue empty", lambda: Text("#queue-list") == "", timeout=5)
        newest = driver.find_elements(By.CSS_SELECTOR, "#log-rows tr")[0].text
        Check("printed" in newest, f"newest log row {newest}")

        errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        Check(not errors, f"errors in the browser's console: {errors}")

        # The printer goes: the page says so.
        printer.Close_Consoles()
        printer.Stop()
        Wait_Until("the page saying the printer has gone",
                   lambda: "has gone" in Text("#gone"), timeout=5)
        Check(Text("#state") == "gone", "the state says gone")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("http", "browser"):
        print(__doc__, file=sys.stderr)
        return 2
    program, out_dir, which = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    os.makedirs(out_dir, exist_ok=True)
    signal.signal(signal.SIGALRM, lambda *_: Fail(f"the test ran past {DEADLINE_S} s"))
    signal.alarm(DEADLINE_S)
    printer = Printer(program)
    try:
        Lay_Out(printer)
        printer.Start()
        if which == "http":
            Test_Http(printer)
        else:
            Test_Browser(printer, out_dir)
    finally:
        printer.Close()
    print(f"ok: {which}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
