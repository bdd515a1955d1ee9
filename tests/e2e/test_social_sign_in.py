"""Google and Apple sign-in through the desktop's default browser.

The program opens the service's sign-in page with the desktop's real launch
path; a small test browser, registered as the user's default browser, plays
the user there and follows the service to the program's callback port.
"""
import re
import time
import urllib.parse

import pytest
from selenium.webdriver.common.by import By

from conftest import APP_ORIGIN, SERVICE_PORT, click, shown_toasts, wait_for, watch_toasts

def sign_in_in_browser(app, user_browser, provider, demo_user):
    """Starts the provider's sign-in in the window and lets the user finish it in the
    browser as `demo_user`; gives the query of the callback that the browser reached."""
    watch_toasts(app)
    started = time.time() * 1000
    click(app, f"{provider}BtnSignIn")
    overlay = app.driver.find_element(By.ID, "authModalOverlay")
    wait_for(lambda: "show" in overlay.get_attribute("class").split(), what="the sign-in dialog")
    title = app.js("return document.getElementById('authModalTitle').textContent;")
    assert title == f"Sign In with {provider.capitalize()}"
    # Nothing is opened before the user asks for it.
    assert user_browser.records("opened.jsonl") == []

    click(app, "modalOpenBtn")
    assert shown_toasts(app) == [("success show", "Browser launched.")]
    [opened] = wait_for(lambda: user_browser.records("opened.jsonl"), what="the browser to open")
    pressed = time.time() * 1000
    match = re.fullmatch(
        rf"http://127\.0\.0\.1:{SERVICE_PORT}/desktop-auth\.html\?provider={provider}&port=9876&v=(\d+)",
        opened["url"])
    assert match, opened["url"]
    assert started <= int(match.group(1)) <= pressed
    # The dialog stays until the callback reloads the window.
    assert "show" in overlay.get_attribute("class").split()

    user_browser.choose(demo_user)
    callback = user_browser.wait_for_callback()
    assert callback["status"] == 200 and "Authentication Complete" in callback["body"]
    assert callback["url"].startswith("http://127.0.0.1:9876/callback?")
    return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(callback["url"]).query))


def test_google_sign_in_of_an_activated_account_lands_home(user_browser, account_service, app):
    query = sign_in_in_browser(app, user_browser, "google", "ada")

    app.wait_for_url(r"/home\.html$", timeout=20)
    stored = app.local_storage()
    assert (stored["token"], stored["email"]) == (query["jwt"], "ada.google@demo.test")
    assert stored["user"] == '{"id":null,"username":null,"email":"ada.google@demo.test"}'
    assert app.invoke("check_auth_result") == {"ok": True, "value": None}


@pytest.mark.parametrize("provider", ["google", "apple"])
def test_a_new_social_account_goes_to_payment_with_its_identity_token_held(user_browser, account_service, app,
                                                                          provider):
    query = sign_in_in_browser(app, user_browser, provider, "new")

    app.wait_for_url(r"/payment\.html$", timeout=20)
    assert query["paymentUrl"].startswith(f"{account_service.origin}/checkout?currency=ETB&ref=")
    assert app.session_storage() == {
        "paymentUrl": query["paymentUrl"],
        "paymentUrlUsd": query["paymentUrlUsd"],
        "authProvider": provider,
    }
    assert "token" not in app.local_storage()
    # The identity token waits natively for the sign-in after payment, handed out once.
    assert app.invoke("get_pending_firebase_token") == {"ok": True, "value": query["idToken"]}
    assert app.invoke("get_pending_firebase_token") == {"ok": True, "value": None}
    assert app.url == f"{APP_ORIGIN}/payment.html"
