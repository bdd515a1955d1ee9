"""The real program under Xvfb with a window manager, driven through WebDriver.

Every test gets a new user: its own HOME and XDG folders, so local storage,
the default browser and the account service's database start empty.
"""
import contextlib
import http.server
import json
import os
import pathlib
import re
import signal
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.request

import pytest
from selenium import webdriver
from selenium.common.exceptions import ElementClickInterceptedException, ElementNotInteractableException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("VANTREL_BUILD_DIR", ROOT / "build-tests"))
PROGRAM = BUILD / "vantrel"
SETUP_FAULT_PROBE = BUILD / "tests" / "vantrel_setup_fault_probe"
SERVICE_SCRIPT = ROOT / "tools" / "account-service" / "account_service.py"
# The test build points the pages at this port (see tools/test.sh).
SERVICE_PORT = int(os.environ.get("VANTREL_TEST_SERVICE_PORT", "8791"))
CALLBACK_PORT = 9876
APP_ORIGIN = "app://localhost"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout=15.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def port_open(port, host="127.0.0.1"):
    with contextlib.suppress(OSError), socket.create_connection((host, port), timeout=0.2):
        return True
    return False


@pytest.fixture(scope="session")
def display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=[write_end],
        stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    # Kept open while the server runs: it may write here again.
    number = os.read(read_end, 16).decode().strip()
    name = f":{number}"
    env = {**os.environ, "DISPLAY": name}
    wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(
        lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                              capture_output=True, text=True).stdout,
        what="the window manager",
    )
    yield name
    wm.terminate()
    xvfb.terminate()
    os.close(read_end)


@pytest.fixture
def user_env(display, tmp_path):
    """The environment of a new desktop user."""
    home = tmp_path / "home"
    env = dict(os.environ)
    env.update(
        DISPLAY=display,
        HOME=str(home),
        XDG_DATA_HOME=str(home / ".local" / "share"),
        XDG_CONFIG_HOME=str(home / ".config"),
        XDG_CACHE_HOME=str(home / ".cache"),
    )
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        pathlib.Path(env[key]).mkdir(parents=True, exist_ok=True)
    env.pop("WEBKIT_INSPECTOR_SERVER", None)
    return env


def x_windows(env, name="^Vantrel$"):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env,
                           capture_output=True, text=True).stdout.split()
    return [int(w) for w in found]


def x_geometry(env, window):
    """Absolute position and inner size of an X window."""
    info = subprocess.run(["xwininfo", "-id", str(window)], env=env, capture_output=True, text=True).stdout
    value = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))  # noqa: E731
    return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")


class Program:
    """The program started the way a user starts it (no WebDriver)."""

    def __init__(self, executable, env, log_path):
        self.log_path = log_path
        self._log = open(log_path, "wb")
        self.process = subprocess.Popen([str(executable)], env=env, stdout=self._log, stderr=subprocess.STDOUT)

    def output(self):
        if not self._log.closed:
            self._log.flush()
        return self.log_path.read_text(errors="replace")

    def wait(self, timeout=20):
        code = self.process.wait(timeout=timeout)
        self._log.close()
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if not self._log.closed:
            self._log.close()


@pytest.fixture
def start_program(user_env, tmp_path):
    started = []

    def start(executable=PROGRAM, env=None):
        program = Program(executable, env or user_env, tmp_path / f"program-{len(started)}.log")
        started.append(program)
        return program

    yield start
    for program in started:
        program.kill()


class AppSession:
    """A WebDriver session on the real program."""

    def __init__(self, driver, env, driver_log, driver_process):
        self.driver = driver
        self.env = env
        self.driver_log = driver_log
        self.driver_process = driver_process

    def program_pid(self):
        """The program that the WebDriver server started."""
        found = subprocess.run(["pgrep", "-P", str(self.driver_process.pid), "-x", "vantrel"],
                               capture_output=True, text=True).stdout.split()
        return int(found[0])

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def js_async(self, body, *args):
        """Runs an async function body; its return value (or thrown error text) comes back."""
        script = (
            "const done = arguments[arguments.length - 1];"
            f"(async (...args) => {{ {body} }})(...Array.from(arguments).slice(0, -1))"
            ".then((value) => done({ok: true, value}), (error) => done({ok: false, error: String(error && error.message || error)}));"
        )
        return self.driver.execute_async_script(script, *args)

    def invoke(self, command, args=None):
        return self.js_async("return await window.appBridge.invoke(args[0], args[1]);", command, args or {})

    @property
    def url(self):
        return self.driver.current_url

    def wait_for_url(self, pattern, timeout=15):
        return WebDriverWait(self.driver, timeout).until(lambda d: re.search(pattern, d.current_url))

    def wait_loaded(self, timeout=15):
        WebDriverWait(self.driver, timeout).until(lambda d: d.execute_script("return document.readyState") == "complete")

    def local_storage(self):
        return self.js("return Object.fromEntries(Object.entries(localStorage));")

    def session_storage(self):
        return self.js("return Object.fromEntries(Object.entries(sessionStorage));")

    def program_output(self):
        return self.driver_log.read_text(errors="replace")


@pytest.fixture
def app(user_env, tmp_path):
    port = free_port()
    driver_log = tmp_path / "webdriver.log"
    with open(driver_log, "wb") as log:
        server = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=user_env, stdout=log,
                                  stderr=subprocess.STDOUT)
    try:
        wait_for(lambda: port_open(port), what="WebKitWebDriver")
        options = webdriver.WebKitGTKOptions()
        options.binary_location = str(PROGRAM)
        options.set_capability("browserName", "Vantrel")
        driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
    except BaseException:
        server.terminate()
        server.wait(timeout=10)
        raise
    driver.set_script_timeout(20)
    session = AppSession(driver, user_env, driver_log, server)
    program = session.program_pid()
    session.wait_loaded()
    yield session
    with contextlib.suppress(Exception):
        driver.quit()
    server.terminate()
    server.wait(timeout=10)
    # A session that WebDriver dropped (a crashed page) leaves the program running.
    with contextlib.suppress(ProcessLookupError):
        os.kill(program, signal.SIGTERM)
    # The program must be gone before the next test binds the callback port.
    wait_for(lambda: not port_open(CALLBACK_PORT), timeout=10, what="the program to exit")


class StaticSite:
    """Pages of another origin, served on a loopback port of their own."""

    def __init__(self, root):
        handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=str(root), **k)  # noqa: E731
        http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def remote_site(tmp_path):
    root = tmp_path / "remote-site"
    root.mkdir()
    site = StaticSite(root)
    site.root = root
    yield site
    site.close()


class AccountService:
    def __init__(self, process, port):
        self.process = process
        self.origin = f"http://127.0.0.1:{port}"

    def get(self, path):
        with urllib.request.urlopen(self.origin + path, timeout=5) as reply:
            return json.loads(reply.read())

    def post(self, path, body):
        request = urllib.request.Request(self.origin + path, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
        try:
            with urllib.request.urlopen(request, timeout=5) as reply:
                return reply.status, json.loads(reply.read())
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read())


@pytest.fixture
def account_service(tmp_path):
    process = subprocess.Popen(
        ["/usr/bin/python3", str(SERVICE_SCRIPT), "--port", str(SERVICE_PORT), "--db", str(tmp_path / "accounts.db"),
         "--app-origin", APP_ORIGIN, "--dev-endpoints"],
        stdout=subprocess.PIPE, stderr=open(tmp_path / "account-service.log", "wb"), text=True)
    line = process.stdout.readline()
    assert "listening on" in line, line
    yield AccountService(process, SERVICE_PORT)
    process.terminate()
    process.wait(timeout=10)


def send_callback(query, port=CALLBACK_PORT):
    """Plays the browser that the remote sign-in page sends to the callback port."""
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/callback?{query}", timeout=10) as reply:
        return reply.read().decode()


# ---- acting on a page as a user does

def click(app, element_id, timeout=15):
    """A real click, retried while a slide or fade still covers the element."""
    element = app.driver.find_element(By.ID, element_id)

    def attempt():
        try:
            element.click()
            return True
        except (ElementClickInterceptedException, ElementNotInteractableException):
            return False

    wait_for(attempt, timeout, interval=0.2, what=f"#{element_id} to take a click")


def fill(app, element_id, text):
    field = app.driver.find_element(By.ID, element_id)

    def attempt():
        try:
            field.clear()
            if text:
                field.send_keys(text)
            return True
        except ElementNotInteractableException:
            return False

    wait_for(attempt, 15, interval=0.2, what=f"#{element_id} to take keys")


# The page repaints slowly under Xvfb, so a toast may be shown and replaced
# between two polls: an observer in the page writes down every toast shown.
_WATCH_TOASTS = """
if (window.__toasts) {
  window.__toasts.length = 0;
} else {
  window.__toasts = [];
  const toast = document.getElementById('toast');
  new MutationObserver(() => {
    if (toast.classList.contains('show')) window.__toasts.push([toast.className, toast.textContent]);
  }).observe(toast, { attributes: true, attributeFilter: ['class'] });
}
"""


def watch_toasts(app):
    """Starts (or starts afresh) the page's list of toasts shown."""
    app.js(_WATCH_TOASTS)


def shown_toasts(app, count=1, timeout=15):
    """The toasts shown since watch_toasts, as (classes, text), once there are `count`."""
    toasts = wait_for(lambda: (seen := app.js("return window.__toasts;")) and len(seen) >= count and seen,
                      timeout, what=f"{count} toast(s)")
    return [tuple(toast) for toast in toasts]


BROWSER = ROOT / "tests" / "e2e" / "test_browser" / "browser.py"
DESKTOP_ID = "vantrel-test-browser.desktop"
# The user's browser also claims schemes that the program must never hand
# it, so that a launch which should not happen would be seen.
BROWSER_SCHEMES = [f"x-scheme-handler/{scheme}" for scheme in ("http", "https", "mailto", "tel", "ftp", "vantrel-test")]


class UserBrowser:
    def __init__(self, home):
        self.home = home

    def choose(self, demo_user):
        """The user picks a demo user on the sign-in page the browser shows."""
        choice = self.home / "test-browser.json"
        staged = choice.with_suffix(".tmp")
        staged.write_text(json.dumps({"user": demo_user}))
        staged.rename(choice)

    def records(self, name):
        path = self.home / "test-browser" / name
        return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []

    def wait_for_callback(self):
        def arrived():
            errors = self.records("errors.jsonl")
            assert not errors, errors
            return self.records("callbacks.jsonl")

        return wait_for(arrived, 20, what="the browser to reach the callback port")[0]


@pytest.fixture
def user_browser(user_env):
    """The test browser as the user's default for http and https; request it before `app`."""
    applications = pathlib.Path(user_env["XDG_DATA_HOME"]) / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / DESKTOP_ID).write_text(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Test Browser\n"
        f'Exec=/usr/bin/python3 "{BROWSER}" %u\n'
        f"MimeType={';'.join(BROWSER_SCHEMES)};\n"
        "NoDisplay=true\n")
    (pathlib.Path(user_env["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(f"{scheme}={DESKTOP_ID}\n" for scheme in BROWSER_SCHEMES))
    return UserBrowser(pathlib.Path(user_env["HOME"]))
