"""E-mail log-in and sign-up in the real window, against the local account
service, a scripted stand-in on its port, or nothing at all."""
import base64
import http.server
import json
import re
import shutil
import threading

import pytest

from conftest import (APP_ORIGIN, BUILD, ROOT, SERVICE_PORT, click, fill, port_open, shown_toasts, wait_for,
                      watch_toasts)

DEVICE_ID = re.compile(r"desktop-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
SIGN_IN_STATE = {"token", "email", "user"}


class ScriptedService:
    """Stands on the account service's port: writes down every request and
    answers each POST with `reply`, once `release` is set."""

    def __init__(self):
        self.requests = []
        self.reply = b"{}"
        self.release = threading.Event()
        self.release.set()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def cors(self):
                self.send_header("Access-Control-Allow-Origin", APP_ORIGIN)
                self.send_header("Access-Control-Allow-Methods", "POST")
                self.send_header("Access-Control-Allow-Headers", "Content-Type")

            def do_OPTIONS(self):
                service.requests.append(("OPTIONS", self.path, None, None))
                self.send_response(204)
                self.cors()
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                service.requests.append(("POST", self.path, self.headers.get("Content-Type"), body))
                service.release.wait(30)
                self.send_response(200)
                self.cors()
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(service.reply)))
                self.end_headers()
                self.wfile.write(service.reply)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", SERVICE_PORT), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def posts(self):
        return [request for request in self.requests if request[0] == "POST"]

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def scripted_service():
    service = ScriptedService()
    yield service
    service.close()


def log_in(app, identifier, password):
    fill(app, "signInEmail", identifier)
    fill(app, "signInPassword", password)
    click(app, "loginBtn")


def button(app, element_id):
    """What the user sees of a button: its text, whether it is disabled, whether it spins."""
    return tuple(app.js("const b = document.getElementById(arguments[0]);"
                        "return [b.textContent, b.disabled, b.querySelector('span.spinner') !== null];", element_id))


def token_claims(token):
    payload = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))


def assert_nothing_stored(app):
    assert not SIGN_IN_STATE & app.local_storage().keys()
    assert app.session_storage() == {}


@pytest.mark.parametrize("typed, stored_email", [
    ("  ada@example.test  ", "ada@example.test"),
    ("adauser", "adauser"),
], ids=["e-mail-with-spaces", "user-name"])
def test_log_in_of_an_activated_account_lands_home_signed_in(account_service, app, typed, stored_email):
    account_service.post("/dev/accounts", {"username": "adauser", "email": "ada@example.test",
                                           "password": " pass word ", "activated": True})
    # The password goes as typed, spaces and all: a trimmed one would be refused.
    log_in(app, typed, " pass word ")

    app.wait_for_url(r"/home\.html$")
    stored = app.local_storage()
    claims = token_claims(stored["token"])
    assert (claims["username"], claims["email"]) == ("adauser", "ada@example.test")
    assert stored["email"] == stored_email
    # The stored text keeps the order id, username, email; its e-mail is the reply's.
    assert stored["user"] == json.dumps({"id": int(claims["sub"]), "username": "adauser",
                                         "email": "ada@example.test"}, separators=(",", ":"))
    assert DEVICE_ID.fullmatch(stored["deviceId"])
    assert account_service.get("/dev/accounts?email=ada@example.test")["deviceId"] == stored["deviceId"]


@pytest.mark.parametrize("password, signed_in_elsewhere, message", [
    ("wrong password", False, "Incorrect email or password."),
    ("right password", True, "This account is already signed in on another device."),
], ids=["wrong-password", "already-logged-in"])
def test_a_refused_log_in_shows_the_services_message_and_stores_nothing(account_service, app, password,
                                                                         signed_in_elsewhere, message):
    account_service.post("/dev/accounts", {"username": "adauser", "email": "ada@example.test",
                                           "password": "right password", "activated": True})
    if signed_in_elsewhere:
        status, _ = account_service.post("/api/auth/login", {"email": "ada@example.test", "password": "right password",
                                                             "deviceId": "desktop-other", "deviceInfo": None})
        assert status == 200
    watch_toasts(app)
    log_in(app, "ada@example.test", password)

    assert shown_toasts(app) == [("error show", message)]
    assert button(app, "loginBtn") == ("Login", False, False)
    assert app.url == f"{APP_ORIGIN}/index.html"
    assert_nothing_stored(app)
    expected_device = "desktop-other" if signed_in_elsewhere else None
    assert account_service.get("/dev/accounts?email=ada@example.test")["deviceId"] == expected_device


def test_log_in_of_an_account_not_yet_activated_goes_to_payment(account_service, app):
    account_service.post("/dev/accounts", {"username": "newbie", "email": "new@example.test",
                                           "password": "secret1", "activated": False})
    status, reply = account_service.post("/api/auth/login", {"email": "new@example.test", "password": "secret1",
                                                             "deviceId": "desktop-probe", "deviceInfo": None})
    assert (status, reply["code"]) == (403, "ACCOUNT_NOT_ACTIVATED")
    log_in(app, "new@example.test", "secret1")

    app.wait_for_url(r"/payment\.html$")
    assert app.session_storage() == {"paymentUrl": reply["paymentUrl"], "paymentUrlUsd": reply["paymentUrlUsd"],
                                     "authProvider": "email"}
    assert not SIGN_IN_STATE & app.local_storage().keys()


# (user name, e-mail, password, confirmation) as typed, and the one toast the checks show.
SIGN_UP_CHECKS = [
    ("", "", "", "", "Please fill in all fields."),
    ("alice", "", "secret1", "secret1", "Please fill in all fields."),
    ("alice", "a@b.test", "", "secret1", "Please fill in all fields."),
    ("alice", "a@b.test", "secret1", "", "Please fill in all fields."),
    ("     ", "a@b.test", "secret1", "secret1", "Please fill in all fields."),
    ("alice", "   ", "secret1", "secret1", "Please fill in all fields."),
    ("abcd", "a@b.test", "123", "456", "Username must be 5-8 characters."),
    ("  abcd  ", "a@b.test", "secret1", "secret1", "Username must be 5-8 characters."),
    ("alice", "a@b.test", "12345", "54321", "Password must be at least 6 characters."),
    ("alice", "a@b.test", "secret1", "secret2", "Passwords do not match."),
    ("alice", "a@b.test", "secret1", "Secret1", "Passwords do not match."),
    ("alice", "a@b.test", "secret1", "secret1 ", "Passwords do not match."),
    # The field takes 8 of these 10 characters, a valid name; the e-mail's form is not checked.
    ("abcdefghij", "not an e-mail", "secret1", "secret2", "Passwords do not match."),
]


def test_sign_up_checks_run_in_order_and_send_nothing(scripted_service, app):
    click(app, "signUp")
    wait_for(lambda: app.js("return document.getElementById('container').classList.contains('right-panel-active');"),
             what="the sign-up panel")
    shown = []
    for username, email, password, confirmation, _ in SIGN_UP_CHECKS:
        for field, text in [("signUpUsername", username), ("signUpEmail", email),
                            ("signUpPassword", password), ("signUpConfirmPw", confirmation)]:
            fill(app, field, text)
        watch_toasts(app)
        click(app, "signupBtn")
        shown.append(shown_toasts(app))
        assert button(app, "signupBtn") == ("Create", False, False)

    assert shown == [[("error show", row[-1])] for row in SIGN_UP_CHECKS]
    assert scripted_service.requests == []
    assert_nothing_stored(app)


def test_registration_goes_to_payment(account_service, app):
    click(app, "signUp")
    for field, text in [("signUpUsername", "bobby"), ("signUpEmail", "bob@example.test"),
                        ("signUpPassword", " secret pw"), ("signUpConfirmPw", " secret pw")]:
        fill(app, field, text)
    click(app, "signupBtn")

    app.wait_for_url(r"/payment\.html$")
    session = app.session_storage()
    ref = re.fullmatch(rf"{account_service.origin}/checkout\?currency=ETB&ref=(.+)", session["paymentUrl"]).group(1)
    assert session == {"paymentUrl": session["paymentUrl"],
                       "paymentUrlUsd": f"{account_service.origin}/checkout?currency=USD&ref={ref}",
                       "authProvider": "email"}
    assert not SIGN_IN_STATE & app.local_storage().keys()
    account = account_service.get("/dev/accounts?email=bob@example.test")
    assert (account["username"], account["activated"]) == ("bobby", False)
    # The password was sent as typed: with it the account is known, and still waits for payment.
    status, reply = account_service.post("/api/auth/login", {"email": "bob@example.test", "password": " secret pw",
                                                             "deviceId": "desktop-probe", "deviceInfo": None})
    assert (status, reply["code"], reply["paymentUrl"]) == (403, "ACCOUNT_NOT_ACTIVATED", session["paymentUrl"])


def test_outside_the_program_social_sign_in_is_refused(remote_site, app):
    shutil.copytree(ROOT / "src", remote_site.root, dirs_exist_ok=True)
    shutil.copy(BUILD / "pages-overlay" / "auth.js", remote_site.root / "auth.js")
    app.driver.get(f"{remote_site.origin}/index.html")
    app.wait_loaded()
    assert app.js("return typeof window.appBridge;") == "undefined"

    watch_toasts(app)
    for count, element_id in enumerate(["googleBtnSignIn", "appleBtnSignIn", "googleBtnSignUp", "appleBtnSignUp"], 1):
        if element_id == "googleBtnSignUp":
            click(app, "signUp")
        click(app, element_id)
        shown_toasts(app, count)

    assert shown_toasts(app) == [("error show", "Social login is only available in the desktop app.")] * 4
    assert "show" not in app.js("return document.getElementById('authModalOverlay').className;").split()
    assert app.url == f"{remote_site.origin}/index.html"


def web_view_error(app, script):
    """The message of the error that the web view itself throws in `script`."""
    return app.js_async(f"try {{ {script}; }} catch (error) {{ return error.message; }}")["value"]


def test_an_unreachable_service_ends_in_the_web_views_text(app):
    assert not port_open(SERVICE_PORT)
    watch_toasts(app)
    log_in(app, "ada@example.test", "secret1")

    [toast] = shown_toasts(app)
    login_url = f"http://127.0.0.1:{SERVICE_PORT}/api/auth/login"
    unreachable = web_view_error(app, f"await fetch('{login_url}', {{ method: 'POST' }})")
    assert toast == ("error show", unreachable) and unreachable
    assert button(app, "loginBtn") == ("Login", False, False)
    assert_nothing_stored(app)


def test_a_reply_that_is_not_json_ends_in_the_web_views_text(scripted_service, app):
    scripted_service.reply = b"not json"
    scripted_service.release.clear()
    watch_toasts(app)
    log_in(app, "  ada@example.test ", " pw d ")

    [(_, path, content_type, body)] = wait_for(scripted_service.posts, what="the log-in request")
    assert button(app, "loginBtn") == ("", True, True)
    assert (path, content_type) == ("/api/auth/login", "application/json")
    sent = json.loads(body)
    assert list(sent.items()) == [("email", "ada@example.test"), ("password", " pw d "),
                                  ("deviceId", app.local_storage()["deviceId"]), ("deviceInfo", None)]
    scripted_service.release.set()

    [toast] = shown_toasts(app)
    assert button(app, "loginBtn") == ("Login", False, False)
    assert_nothing_stored(app)
    assert toast == ("error show", web_view_error(app, "await new Response('not json').json()"))
