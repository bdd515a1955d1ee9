import html
import re
from urllib.parse import parse_qs, unquote, urljoin, urlsplit

import pytest

PROVIDERS = ["google", "apple"]


def links(page):
    return {text: html.unescape(href) for href, text in re.findall(r'<a [^>]*href="([^"]+)"[^>]*>([^<]+)</a>', page)}


def callback_of(svc, provider, user, port=9876):
    """Follows the sign-in page's link as a browser would and returns the callback address."""
    page = svc.get(f"/desktop-auth.html?provider={provider}&port={port}&v=1700000000000")
    assert page.status_code == 200 and page.headers["Content-Type"].startswith("text/html")
    label = "Ada (activated)" if user == "ada" else "A new account"
    reply = svc.http.get(urljoin(page.url, links(page.text)[label]), allow_redirects=False)
    assert reply.status_code == 302
    return reply.headers["Location"]


def raw_query(location):
    """The query as (key, raw value) pairs, in order."""
    return [tuple(piece.split("=", 1)) for piece in urlsplit(location).query.split("&")]


class TestBrowserSignIn:
    @pytest.mark.parametrize("provider", PROVIDERS)
    def test_page_lists_the_demo_users_as_links(self, svc, provider):
        page = svc.get(f"/desktop-auth.html?provider={provider}&port=9876&v=1").text
        found = links(page)
        assert set(found) == {"Ada (activated)", "A new account"}
        for href in found.values():
            assert href.startswith("/desktop-auth/continue?")
            assert parse_qs(urlsplit(href).query)["port"] == ["9876"]

    @pytest.mark.parametrize("provider", PROVIDERS)
    def test_activated_account_returns_token_and_email(self, svc, provider):
        location = callback_of(svc, provider, "ada", port=40001)
        assert location.startswith("http://127.0.0.1:40001/callback?")
        pairs = raw_query(location)
        assert [key for key, _ in pairs] == ["jwt", "email"]
        assert pairs[1][1] == f"ada.{provider}%40demo.test"
        assert re.fullmatch(r"[\w-]+\.[\w-]+\.[\w-]+", pairs[0][1])

    @pytest.mark.parametrize("provider", PROVIDERS)
    def test_new_account_returns_payment_links_and_identity_token(self, svc, provider):
        location = callback_of(svc, provider, "new")
        assert location.startswith("http://127.0.0.1:9876/callback?")
        pairs = raw_query(location)
        assert [key for key, _ in pairs] == ["paymentUrl", "paymentUrlUsd", "provider", "idToken"]
        values = dict(pairs)
        # Each value is one query value: no raw separators survive the encoding.
        for value in values.values():
            assert not set(value) & set("&=?/:+ ")
        assert unquote(values["paymentUrl"]).startswith(svc.origin + "/checkout?currency=ETB&ref=")
        assert unquote(values["paymentUrlUsd"]).startswith(svc.origin + "/checkout?currency=USD&ref=")
        assert values["provider"] == provider and values["idToken"]

    def test_new_account_is_reused_until_it_is_activated(self, svc):
        first = dict(raw_query(callback_of(svc, "google", "new")))
        second = dict(raw_query(callback_of(svc, "google", "new")))
        assert first["paymentUrl"] == second["paymentUrl"]
        assert first["idToken"] != second["idToken"]

        ref = parse_qs(urlsplit(unquote(first["paymentUrl"])).query)["ref"][0]
        svc.http.post(svc.origin + "/checkout/pay", data={"ref": ref}, allow_redirects=False)
        third = dict(raw_query(callback_of(svc, "google", "new")))
        assert third["paymentUrl"] != first["paymentUrl"]

    @pytest.mark.parametrize("path", ["/desktop-auth.html", "/desktop-auth/continue"])
    @pytest.mark.parametrize("query", [
        "provider=github&port=9876&user=ada",
        "port=9876&user=ada",
        "provider=google&port=0&user=ada",
        "provider=google&port=65536&user=ada",
        "provider=google&port=98a&user=ada",
        "provider=google&port=-1&user=ada",
        "provider=google&user=ada",
    ])
    def test_bad_provider_or_port(self, svc, path, query):
        reply = svc.get(f"{path}?{query}")
        assert reply.status_code == 400 and "Location" not in reply.headers

    def test_unknown_demo_user(self, svc):
        assert svc.get("/desktop-auth/continue?provider=google&port=9876&user=eve").status_code == 400

    def test_home_page(self, svc):
        reply = svc.get("/home-desktop.html")
        assert reply.status_code == 200 and reply.headers["Content-Type"].startswith("text/html")
        assert "Vantrel — Morvalith home" in reply.text


class TestCheckout:
    @pytest.mark.parametrize("currency, amount", [("ETB", "ETB 1,500.00"), ("USD", "USD 25.00")])
    def test_page_shows_amount_and_pay_button(self, svc, currency, amount):
        url = svc.register().json()["paymentUrl" if currency == "ETB" else "paymentUrlUsd"]
        page = svc.http.get(url).text
        assert amount in page
        assert re.search(r'<button[^>]*id="payBtn"[^>]*>Pay now</button>', page)
        assert re.search(r'<form method="post" action="/checkout/pay">', page)
        assert ">Cancel</a>" in page

    @pytest.mark.parametrize("suffix, location", [
        ("", "vanix://payment/complete?ref={ref}"),
        ("&return=app", "app://localhost/payment-success.html"),
    ])
    def test_pay_activates_and_leaves_for_the_return(self, svc, suffix, location):
        url = svc.register().json()["paymentUrlUsd"] + suffix
        ref = parse_qs(urlsplit(url).query)["ref"][0]
        page = svc.http.get(url).text
        form = dict(re.findall(r'<input type="hidden" name="(\w+)" value="([^"]*)">', page))
        assert form["ref"] == ref

        reply = svc.http.post(svc.origin + "/checkout/pay", data=form, allow_redirects=False)
        assert reply.status_code == 302
        assert reply.headers["Location"] == location.format(ref=ref)
        assert svc.get("/dev/accounts", params={"email": "alice@example.test"}).json()["activated"] is True
        assert svc.login().status_code == 200

    def test_unknown_ref(self, svc):
        assert svc.get("/checkout?currency=ETB&ref=nope").status_code == 404
        reply = svc.http.post(svc.origin + "/checkout/pay", data={"ref": "nope"}, allow_redirects=False)
        assert reply.status_code == 404 and "Location" not in reply.headers

    def test_unknown_currency(self, svc):
        url = svc.register().json()["paymentUrl"].replace("currency=ETB", "currency=EUR")
        assert svc.http.get(url).status_code == 400
