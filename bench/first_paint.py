#!/usr/bin/python3
"""Time from program start to the sign-in page's first paint, in the real window.

Starts the program under WebDriver on a private Xvfb display several times,
each time as a new user (empty web-view profile), and reads the page's
first-contentful-paint entry. Prints figures; passes or fails nothing.

    /usr/bin/python3 bench/first_paint.py [--runs N] [--program PATH]
"""
import argparse
import contextlib
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import tempfile
import time

from selenium import webdriver

ROOT = pathlib.Path(__file__).resolve().parents[1]
DEFAULT_PROGRAM = pathlib.Path(os.environ.get("VANTREL_BUILD_DIR", ROOT / "build-tests")) / "vantrel"
CALLBACK_PORT = 9876
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not (result := condition()):
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(0.02)
    return result


def port_open(port):
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), timeout=0.2):
        return True
    return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    # read_end stays open while the server runs: a write to a closed pipe would end it.
    display = ":" + os.read(read_end, 16).decode().strip()
    wm = subprocess.Popen(["openbox"], env={**os.environ, "DISPLAY": display},
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: "window id" in subprocess.run(["xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                   capture_output=True, text=True).stdout, 10, "the window manager")
    return display, [wm, xvfb]


def process_start_time(pid):
    """Wall-clock start of a process, from its start tick since boot (10 ms steps)."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    started_after_boot = int(fields[19]) / TICKS_PER_SECOND
    return time.time() - (time.clock_gettime(time.CLOCK_BOOTTIME) - started_after_boot)


def child_pids(pid):
    children = []
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        with contextlib.suppress(OSError):
            children += [int(child) for child in (task / "children").read_text().split()]
    return children


def one_run(program, display, home):
    env = {**os.environ, "DISPLAY": display, "HOME": str(home), "XDG_DATA_HOME": str(home / "data"),
           "XDG_CONFIG_HOME": str(home / "config"), "XDG_CACHE_HOME": str(home / "cache")}
    port = free_port()
    driver_server = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: port_open(port), 10, "WebKitWebDriver")
        options = webdriver.WebKitGTKOptions()
        options.binary_location = str(program)
        options.set_capability("browserName", "Vantrel")
        requested = time.time()
        driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        session_ready = time.time()
        try:
            [pid] = wait_for(lambda: child_pids(driver_server.pid), 10, "the program's process")
            started = process_start_time(pid)
            paint = wait_for(lambda: driver.execute_script(
                "const [fcp] = performance.getEntriesByName('first-contentful-paint');"
                "return fcp ? [performance.timeOrigin, fcp.startTime] : null;"), 30, "the first paint")
        finally:
            driver.quit()
    finally:
        driver_server.terminate()
        driver_server.wait(timeout=10)
    wait_for(lambda: not pathlib.Path(f"/proc/{pid}").exists(), 10, "the program to exit")
    navigation_start = paint[0] / 1000
    first_paint = navigation_start + paint[1] / 1000
    return {
        "start to first paint": first_paint - started,
        "start to page request": navigation_start - started,
        "page request to first paint": paint[1] / 1000,
        "driver: session request to process start": started - requested,
        "driver: session request to session ready": session_ready - requested,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--program", type=pathlib.Path, default=DEFAULT_PROGRAM)
    args = parser.parse_args()
    if port_open(CALLBACK_PORT):
        parser.error("port 9876 is taken: is the program (or a test) running?")

    display, helpers = start_display()
    # The web view's helper processes may still write to a profile for a moment after the program ends.
    homes = pathlib.Path(tempfile.mkdtemp(prefix="vantrel-bench-"))
    results = []
    try:
        for run in range(args.runs):
            results.append(one_run(args.program, display, homes / str(run)))
            print(f"run {run + 1}: start to first paint {results[-1]['start to first paint'] * 1000:7.0f} ms",
                  flush=True)
    finally:
        for helper in helpers:
            helper.terminate()
        shutil.rmtree(homes, ignore_errors=True)

    print(f"\n{args.runs} runs of {args.program}, each a new user; milliseconds (process start has 10 ms steps)")
    print(f"{'':44} {'median':>7} {'min':>7} {'max':>7}")
    for name in results[0]:
        values = [result[name] * 1000 for result in results]
        print(f"{name:44} {statistics.median(values):7.0f} {min(values):7.0f} {max(values):7.0f}")


if __name__ == "__main__":
    main()
