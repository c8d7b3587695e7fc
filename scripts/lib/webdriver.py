"""A small W3C WebDriver client for Debian's chromium and chromium-driver:
nothing to install from another registry, and nothing downloads a browser.
Used by the play page's browser test and by scripts/try.sh's screenshots."""
import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def chromium_args(profile):
    """The flags that keep a test browser quiet and private: no GPU, no
    QUIC, no first-run pages, no background or update traffic, a fresh
    profile; the sandbox only where it can work (not as root)."""
    args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
            "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    return args


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    """One chromium under chromium-driver; `accept_insecure` lets it open
    the reference service's HTTPS side, whose CA is a test CA."""

    def __init__(self, log_dir, width=1100, height=480, accept_insecure=True):
        chromium = find_chromium()
        driver = shutil.which("chromedriver")
        if not chromium or not driver:
            raise FileNotFoundError("chromium and chromium-driver are needed (scripts/install-deps.sh installs them)")
        self.profile = tempfile.mkdtemp(prefix="nubrix-chromium-")
        port = free_port()
        self.base = "http://127.0.0.1:%d" % port
        self.driver = subprocess.Popen([driver, "--port=%d" % port, "--log-path=" + os.path.join(log_dir, "chromedriver.log")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.time() + 30
        while True:
            try:
                if self._call("GET", "/status").get("ready"):
                    break
            except (OSError, urllib.error.URLError):
                pass
            if time.time() > end:
                self.close()
                raise RuntimeError("chromedriver did not start")
            time.sleep(0.1)
        caps = {"browserName": "chrome", "acceptInsecureCerts": accept_insecure,
                "goog:chromeOptions": {"binary": chromium, "args": chromium_args(self.profile)}}
        self.session = None
        self.session = self._call("POST", "/session", {"capabilities": {"alwaysMatch": caps}})["sessionId"]
        self._call("POST", self._s("/window/rect"), {"width": width, "height": height})

    def _s(self, path):
        return "/session/%s%s" % (self.session, path)

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else (b"{}" if method == "POST" else None)
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                value = json.loads(r.read() or b"{}").get("value")
                return {} if value is None else value
        except urllib.error.HTTPError as e:
            raise RuntimeError("webdriver %s %s: %s" % (method, path, e.read()[:500].decode(errors="replace")))

    def open(self, url):
        self._call("POST", self._s("/url"), {"url": url})

    def find(self, css):
        """The elements that match, possibly none."""
        found = self._call("POST", self._s("/elements"), {"using": "css selector", "value": css})
        return [e[ELEMENT] for e in found]

    def text(self, css):
        found = self.find(css)
        return self._call("GET", self._s("/element/%s/text" % found[0])) if found else None

    def attribute(self, css, name):
        found = self.find(css)
        return self._call("GET", self._s("/element/%s/attribute/%s" % (found[0], name))) if found else None

    def click(self, css):
        found = self.find(css)
        if not found:
            raise RuntimeError("nothing to click at " + css)
        self._call("POST", self._s("/element/%s/click" % found[0]), {})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self._call("GET", self._s("/screenshot"))))

    def close(self):
        try:
            if self.session:
                self._call("DELETE", self._s(""))
        except (OSError, RuntimeError):
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
