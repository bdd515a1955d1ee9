"""Start and end of the program as a user meets them."""
import subprocess

from conftest import CALLBACK_PORT, SETUP_FAULT_PROBE, port_open, wait_for, x_windows


def test_closing_the_window_ends_the_program_with_status_0(start_program, user_env):
    program = start_program()
    wait_for(lambda: x_windows(user_env), what="the window")
    # The callback server is blocked in accept on its own thread meanwhile.
    wait_for(lambda: port_open(CALLBACK_PORT), what="the callback server")
    subprocess.run(["wmctrl", "-c", "Vantrel"], env=user_env, check=True)
    assert program.wait() == 0


def test_a_failing_setup_reports_and_exits_with_101(start_program, user_env):
    program = start_program(SETUP_FAULT_PROBE)
    assert program.wait() == 101
    assert "Failed to setup app: " in program.output()


def test_a_second_instance_reports_the_taken_port_and_still_opens(start_program, user_env):
    first = start_program()
    wait_for(lambda: x_windows(user_env), what="the first window")
    wait_for(lambda: port_open(CALLBACK_PORT), what="the callback server")
    second = start_program()
    wait_for(lambda: len(x_windows(user_env)) == 2, what="the second window")
    assert "[vanix-auth] Cannot bind port 9876: Address already in use" in second.output()
    assert first.process.poll() is None and second.process.poll() is None


def web_processes(pid):
    return set(subprocess.run(["pgrep", "-P", str(pid), "-f", "WebKitWebProcess"],
                              capture_output=True, text=True).stdout.split())


def test_a_crashed_page_is_loaded_again(app):
    pid = app.program_pid()
    # The page has loaded (the session waits for it), so its process is the one to end.
    first = wait_for(lambda: web_processes(pid), what="the web process")
    subprocess.run(["kill", "-KILL", *first], check=True)
    # WebDriver gives the session up with the crash; the program carries on.
    wait_for(lambda: web_processes(pid) - first, what="a new web process for the reloaded page")
    assert subprocess.run(["kill", "-0", str(pid)]).returncode == 0
