"""The loopback callback server in the real window: the test plays the browser
that the remote sign-in page sends to 127.0.0.1:9876."""
import urllib.request

import pytest

from conftest import APP_ORIGIN, CALLBACK_PORT, send_callback

INVALID_PAGE = "<!DOCTYPE html><html><body>Invalid callback.</body></html>"


def test_a_sign_in_callback_reloads_the_window_and_its_token_is_handed_out_once(app):
    page = send_callback("jwt=eyJ.a%2Bb.c&email=x%2By%40mail.test")
    assert "Authentication Complete" in page and "You can close this tab and return to Vantrel." in page

    # The reloaded sign-in page picks the result up and goes home.
    app.wait_for_url(r"/home\.html$")
    assert app.local_storage()["token"] == "eyJ.a+b.c"
    assert app.local_storage()["email"] == "x+y@mail.test"
    assert app.invoke("check_auth_result") == {"ok": True, "value": None}


@pytest.mark.parametrize("query, session", [
    ("paymentUrl=https%3A%2F%2Fpay.test%2Fc%3Fa%3D1%26b%3D2&provider=apple&paymentUrlUsd=https%3A%2F%2Fpay.test%2Fusd"
     "&idToken=id.tok",
     {"paymentUrl": "https://pay.test/c?a=1&b=2", "paymentUrlUsd": "https://pay.test/usd", "authProvider": "apple"}),
    ("jwt=&paymentUrl=p+1",
     {"paymentUrl": "p 1", "paymentUrlUsd": "", "authProvider": ""}),
], ids=["full", "payment-link-only"])
def test_a_payment_callback_sends_the_window_to_payment(app, query, session):
    send_callback(query)

    app.wait_for_url(r"/payment\.html$")
    assert app.session_storage() == session
    assert "token" not in app.local_storage()
    token = "id.tok" if "idToken=" in query else None
    assert app.invoke("get_pending_firebase_token") == {"ok": True, "value": token}


def test_an_invalid_callback_changes_nothing_and_does_not_reload(app):
    app.js("window.__marker = 1;")
    # Includes what a browser asks next after the success page: its site icon.
    for target in ["/callback?email=x", "/callback?jwt=&idToken=t", "/Callback?jwt=j", "/callback", "/favicon.ico"]:
        with urllib.request.urlopen(f"http://127.0.0.1:{CALLBACK_PORT}{target}", timeout=10) as reply:
            assert (reply.status, reply.read().decode()) == (200, INVALID_PAGE), target

    # The replies have arrived; a reload task would be posted right after one. Two frames of the
    # page (each 0.4 s or more here) give it time to run; a reload meanwhile fails this call.
    app.js_async("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));")
    assert app.invoke("check_auth_result") == {"ok": True, "value": None}
    assert app.invoke("check_pending_payment") == {"ok": True, "value": None}
    assert app.invoke("get_pending_firebase_token") == {"ok": True, "value": None}
    assert app.js("return window.__marker;") == 1
    assert app.url == f"{APP_ORIGIN}/index.html"
