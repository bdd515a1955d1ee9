import base64
import hashlib
import hmac
import json
import re
import sqlite3
from concurrent.futures import ThreadPoolExecutor
from urllib.parse import parse_qs, urlsplit

import pytest
import requests


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def db_rows(svc, sql, *args):
    with sqlite3.connect(svc.db_path) as db:
        return db.execute(sql, args).fetchall()


def social_id_token(svc, provider="google"):
    """An identity token of an unactivated social account, from the browser sign-in."""
    reply = svc.get(f"/desktop-auth/continue?provider={provider}&port=9876&user=new")
    query = parse_qs(urlsplit(reply.headers["Location"]).query)
    return query["idToken"][0], query["paymentUrl"][0]


def pay(svc, payment_url):
    ref = parse_qs(urlsplit(payment_url).query)["ref"][0]
    assert svc.http.post(svc.origin + "/checkout/pay", data={"ref": ref},
                         allow_redirects=False).status_code == 302


def exchange(svc, id_token, device="dev-a"):
    return svc.post("/api/auth/google", {"idToken": id_token, "deviceId": device, "deviceInfo": None})


def reset_code(svc, email="alice@example.test"):
    return svc.get("/dev/reset-code", params={"email": email}).json()["code"]


def reset(svc, code, password="newpass1", email="alice@example.test"):
    return svc.post("/api/auth/reset-password", {"email": email, "otp": code, "newPassword": password})


class TestLogin:
    @pytest.mark.parametrize("identifier, password, status", [
        ("alice@example.test", "secret1", 200),
        ("ALICE@Example.test", "secret1", 200),
        ("alice", "secret1", 200),
        ("  alice  ", "secret1", 200),
        ("alice@example.test", "secret2", 401),
        ("alice@example.test", "Secret1", 401),
        ("bob@example.test", "secret1", 401),
        ("ada.google@demo.test", "secret1", 401),  # social accounts have no password
    ])
    def test_credentials(self, svc, identifier, password, status):
        svc.create()
        reply = svc.login(identifier, password)
        assert reply.status_code == status
        assert reply.headers["Content-Type"] == "application/json"
        if status == 200:
            body = reply.json()
            assert set(body) == {"token", "id", "username", "email"}
            assert (body["username"], body["email"]) == ("alice", "alice@example.test")
        else:
            assert reply.json() == {"message": "Incorrect email or password."}

    def test_token_is_hs256_signed_with_the_database_secret(self, svc):
        account = svc.create()
        token = svc.login().json()["token"]
        header, payload, signature = token.split(".")
        (secret_hex,) = db_rows(svc, "SELECT value FROM meta WHERE key = 'token_secret'")[0]
        expected = hmac.new(bytes.fromhex(secret_hex), f"{header}.{payload}".encode(), hashlib.sha256).digest()
        assert hmac.compare_digest(b64url_decode(signature), expected)
        assert json.loads(b64url_decode(header)) == {"alg": "HS256", "typ": "JWT"}
        claims = json.loads(b64url_decode(payload))
        assert claims["email"] == account["email"] and claims["iat"] == int(svc.clock.now)
        assert claims["exp"] > claims["iat"]

    def test_unactivated_account_gets_both_payment_links(self, svc):
        links = svc.register().json()
        reply = svc.login()
        assert reply.status_code == 403
        body = reply.json()
        assert body["code"] == "ACCOUNT_NOT_ACTIVATED" and body["message"]
        assert (body["paymentUrl"], body["paymentUrlUsd"]) == (links["paymentUrl"], links["paymentUrlUsd"])
        birr, usd = urlsplit(body["paymentUrl"]), urlsplit(body["paymentUrlUsd"])
        assert f"{birr.scheme}://{birr.netloc}{birr.path}" == svc.origin + "/checkout"
        assert birr.query.startswith("currency=ETB&ref=") and usd.query.startswith("currency=USD&ref=")
        assert parse_qs(birr.query)["ref"] == parse_qs(usd.query)["ref"]

    def test_wrong_password_of_unactivated_account_is_401(self, svc):
        svc.register()
        assert svc.login(password="wrong12").status_code == 401


class TestDeviceBinding:
    def test_second_device_is_refused_until_logout(self, svc):
        svc.create()
        assert svc.login(device="dev-a").status_code == 200
        refused = svc.login(device="dev-b")
        assert refused.status_code == 409
        assert refused.json() == {"code": "ALREADY_LOGGED_IN",
                                  "message": "This account is already signed in on another device."}
        assert svc.login(device="dev-a").status_code == 200

        # The client logs out with the identifier as typed, which may be the user name.
        logout = svc.post("/api/auth/logout", {"email": "alice"})
        assert logout.status_code == 200 and logout.json()["message"]
        assert svc.get("/dev/accounts", params={"email": "alice@example.test"}).json()["deviceId"] is None
        assert svc.login(device="dev-b").status_code == 200
        assert svc.get("/dev/accounts", params={"email": "alice@example.test"}).json()["deviceId"] == "dev-b"

    def test_refused_login_keeps_the_binding(self, svc):
        svc.create()
        svc.login(device="dev-a")
        svc.login(password="wrong12", device="dev-b")
        svc.login(device="dev-b")
        assert svc.get("/dev/accounts", params={"email": "alice@example.test"}).json()["deviceId"] == "dev-a"

    def test_logout_of_unknown_account_succeeds(self, svc):
        reply = svc.post("/api/auth/logout", {"email": "nobody@example.test"})
        assert reply.status_code == 200 and reply.json()["message"]


class TestRegister:
    def test_creates_an_unactivated_account(self, svc):
        reply = svc.register()
        assert reply.status_code == 201
        body = reply.json()
        assert set(body) == {"paymentUrl", "paymentUrlUsd", "message"} and body["message"]
        account = svc.get("/dev/accounts", params={"email": "alice@example.test"}).json()
        assert account == {"username": "alice", "email": "alice@example.test",
                           "activated": False, "deviceId": None}

    @pytest.mark.parametrize("username", ["abcde", "abcdefgh"])
    def test_user_name_length_bounds_accepted(self, svc, username):
        assert svc.register(username=username).status_code == 201

    @pytest.mark.parametrize("change, words", [
        ({"username": "abcd"}, "5 to 8"),
        ({"username": "abcdefghi"}, "5 to 8"),
        ({"username": "al ice"}, "Username"),
        ({"username": "al@ce"}, "Username"),
        ({"password": "12345"}, "at least 6"),
        ({"email": "alice.example.test"}, "valid email"),
        ({"email": None}, "'email'"),
        ({"password": 123456}, "'password'"),
        ({"deviceId": ""}, "'deviceId'"),
    ])
    def test_validation(self, svc, change, words):
        body = {"username": "alice", "email": "alice@example.test", "password": "secret1",
                "deviceId": "dev-a", "deviceInfo": None, **change}
        reply = svc.post("/api/auth/register", body)
        assert reply.status_code == 400
        assert words in reply.json()["message"]
        assert svc.get("/dev/accounts", params={"email": "alice@example.test"}).status_code == 404

    @pytest.mark.parametrize("username, email", [
        ("ALICE", "other@example.test"),
        ("other", "Alice@Example.test"),
    ])
    def test_duplicate(self, svc, username, email):
        svc.register()
        reply = svc.register(username=username, email=email)
        assert reply.status_code == 409
        assert reply.json() == {"message": "An account with this email or username already exists."}


class TestIdentityTokenExchange:
    def test_refused_before_payment_then_signs_in_once(self, svc):
        id_token, payment_url = social_id_token(svc)
        assert exchange(svc, id_token).status_code == 403
        assert exchange(svc, id_token).json() == {"message": "Account is not activated."}

        pay(svc, payment_url)
        reply = exchange(svc, id_token)
        assert reply.status_code == 200
        body = reply.json()
        assert set(body) == {"token", "id", "username", "email"}
        assert re.fullmatch(r"new\d+\.google@demo\.test", body["email"])

        assert exchange(svc, id_token).json() == {"message": "Invalid or expired identity token."}

    @pytest.mark.parametrize("token_of", [
        lambda svc: "not-a-token",
        lambda svc: social_id_token(svc)[0] + "x",
    ])
    def test_unknown_token(self, svc, token_of):
        reply = exchange(svc, token_of(svc))
        assert reply.status_code == 401
        assert reply.json() == {"message": "Invalid or expired identity token."}

    def test_token_expires_after_an_hour(self, svc):
        early, payment_url = social_id_token(svc)
        svc.clock.advance(1800)
        late, _ = social_id_token(svc)
        pay(svc, payment_url)
        svc.clock.advance(1801)
        assert exchange(svc, early).status_code == 401
        assert exchange(svc, late).status_code == 200

    def test_binds_the_device_like_login(self, svc):
        first, payment_url = social_id_token(svc, "apple")
        second, _ = social_id_token(svc, "apple")  # the same unactivated account again
        pay(svc, payment_url)
        email = exchange(svc, first, device="dev-a").json()["email"]
        refused = exchange(svc, second, device="dev-b")
        assert refused.status_code == 409 and refused.json()["code"] == "ALREADY_LOGGED_IN"
        svc.post("/api/auth/logout", {"email": email})
        assert exchange(svc, second, device="dev-b").status_code == 200


class TestPasswordReset:
    @pytest.mark.parametrize("email", ["alice@example.test", "nobody@example.test"])
    def test_request_reply_does_not_reveal_accounts(self, svc, email):
        svc.create()
        reply = svc.post("/api/auth/forgot-password", {"email": email})
        assert reply.status_code == 200
        assert reply.json() == {"message": "If the account exists, a code was sent."}

    def test_code_is_shown_on_the_console_and_stored_hashed(self, svc):
        svc.create()
        svc.post("/api/auth/forgot-password", {"email": "alice@example.test"})
        svc.post("/api/auth/forgot-password", {"email": "nobody@example.test"})
        code = reset_code(svc)
        assert re.fullmatch(r"\d{6}", code)
        assert re.findall(r"reset code for (\S+): (\d+)", svc.log.getvalue()) == [("alice@example.test", code)]
        stored = db_rows(svc, "SELECT code_hash FROM reset_codes")
        assert len(stored) == 1 and code not in stored[0][0]

    def test_code_resets_the_password_once(self, svc):
        svc.create()
        svc.post("/api/auth/forgot-password", {"email": "alice@example.test"})
        code = reset_code(svc)
        wrong = f"{(int(code) + 1) % 1_000_000:06d}"
        assert reset(svc, wrong).json() == {"message": "Invalid or expired code."}

        reply = reset(svc, code)
        assert reply.status_code == 200 and reply.json() == {"message": "Password updated."}
        assert svc.login(password="newpass1").status_code == 200
        assert svc.login(password="secret1").status_code == 401

        again = reset(svc, code, password="another1")
        assert again.status_code == 400 and again.json() == {"message": "Invalid or expired code."}
        assert svc.get("/dev/reset-code", params={"email": "alice@example.test"}).status_code == 404

    @pytest.mark.parametrize("wait, status", [(599, 200), (600, 400), (3600, 400)])
    def test_code_lives_ten_minutes(self, svc, wait, status):
        svc.create()
        svc.post("/api/auth/forgot-password", {"email": "alice@example.test"})
        code = reset_code(svc)
        svc.clock.advance(wait)
        assert reset(svc, code).status_code == status

    def test_short_password_keeps_the_code(self, svc):
        svc.create()
        svc.post("/api/auth/forgot-password", {"email": "alice@example.test"})
        code = reset_code(svc)
        short = reset(svc, code, password="12345")
        assert short.status_code == 400 and "at least 6" in short.json()["message"]
        assert reset(svc, code).status_code == 200

    def test_new_code_replaces_the_old_one(self, svc):
        svc.create()
        svc.post("/api/auth/forgot-password", {"email": "alice@example.test"})
        old = reset_code(svc)
        svc.post("/api/auth/forgot-password", {"email": "alice@example.test"})
        new = reset_code(svc)
        if old != new:
            assert reset(svc, old).status_code == 400
        assert reset(svc, new).status_code == 200

    def test_repeated_wrong_codes_use_the_code_up(self, svc):
        svc.create()
        svc.post("/api/auth/forgot-password", {"email": "alice@example.test"})
        code = reset_code(svc)
        wrong = f"{(int(code) + 1) % 1_000_000:06d}"
        for _ in range(5):
            assert reset(svc, wrong).status_code == 400
        assert reset(svc, code).status_code == 400

    def test_unknown_account(self, svc):
        assert reset(svc, "123456", email="nobody@example.test").status_code == 400


def test_passwords_are_stored_salted_and_hashed(svc):
    svc.register(username="alice", email="alice@example.test", password="Correct-Horse-1")
    svc.register(username="bobby", email="bob@example.test", password="Correct-Horse-1")
    svc.create(username="carol", email="carol@example.test", password="Correct-Horse-2")
    svc.login("carol", "Correct-Horse-2")
    hashes = [row[0] for row in db_rows(svc, "SELECT password_hash FROM accounts WHERE password_hash IS NOT NULL")]
    assert len(hashes) == 3 and len(set(hashes)) == 3
    for stored in hashes:
        assert "Correct-Horse" not in stored
    for name in ("accounts.db", "accounts.db-journal", "accounts.db-wal"):
        path = f"{svc.db_path[:-len('accounts.db')]}{name}"
        try:
            with open(path, "rb") as file:
                assert b"Correct-Horse" not in file.read()
        except FileNotFoundError:
            pass
    assert "Correct-Horse" not in svc.log.getvalue()


def test_concurrent_logins_bind_exactly_one_device(svc):
    svc.create()

    def login(device):
        with requests.Session() as http:
            return http.post(svc.origin + "/api/auth/login", json={
                "email": "alice", "password": "secret1", "deviceId": device}).status_code

    with ThreadPoolExecutor(max_workers=6) as pool:
        statuses = list(pool.map(login, [f"dev-{n}" for n in range(6)]))
    assert sorted(statuses) == [200] + [409] * 5
