import base64
import hashlib
import hmac
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
from urllib.parse import parse_qs, unquote, urlsplit

import pytest
import requests

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "account_service.py")
APP = "app://localhost"


def raw_request(svc, data):
    """Sends bytes as they are and returns the raw reply."""
    port = int(svc.origin.rsplit(":", 1)[1])
    with socket.create_connection(("127.0.0.1", port), timeout=10) as conn:
        conn.sendall(data)
        reply = b""
        while chunk := conn.recv(65536):
            reply += chunk
    return reply


class TestCors:
    @pytest.mark.parametrize("path", ["/api/auth/login", "/api/auth/reset-password"])
    def test_preflight_for_the_app_origin(self, svc, path):
        reply = svc.http.options(svc.origin + path, headers={
            "Origin": APP, "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "content-type"})
        assert reply.status_code == 204
        assert reply.headers["Access-Control-Allow-Origin"] == APP
        assert {m.strip() for m in reply.headers["Access-Control-Allow-Methods"].split(",")} == {"POST", "OPTIONS"}
        assert reply.headers["Access-Control-Allow-Headers"].lower() == "content-type"
        assert int(reply.headers["Access-Control-Max-Age"]) > 0

    @pytest.mark.parametrize("origin", ["http://127.0.0.1:9876", "app://localhost.evil", "null"])
    def test_no_cors_for_other_origins(self, svc, origin):
        preflight = svc.http.options(svc.origin + "/api/auth/login", headers={
            "Origin": origin, "Access-Control-Request-Method": "POST"})
        reply = svc.login()
        assert preflight.status_code == 204
        for answer in (preflight, svc.post("/api/auth/login", {}, headers={"Origin": origin})):
            assert not any(name.lower().startswith("access-control-") for name in answer.headers)
        assert "Access-Control-Allow-Origin" not in reply.headers

    @pytest.mark.parametrize("call, body, status", [
        ("/api/auth/login", {"email": "x@y.test", "password": "secret1", "deviceId": "d"}, 401),
        ("/api/auth/login", {}, 400),
        ("/api/auth/forgot-password", {"email": "x@y.test"}, 200),
        ("/api/auth/nothing", {}, 404),
    ])
    def test_every_api_reply_allows_the_app_origin(self, svc, call, body, status):
        reply = svc.post(call, body, headers={"Origin": APP})
        assert reply.status_code == status
        assert reply.headers["Access-Control-Allow-Origin"] == APP


class TestBadInput:
    @pytest.mark.parametrize("body, status", [
        (b"{not json", 400),
        (b"", 400),
        (b"[1, 2]", 400),
        (b'"text"', 400),
        (b"null", 400),
        (b"\xff\xfe{}", 400),
        (b"[" * 60000, 400),
        (b"{}", 400),
        (b'{"email": 5, "password": "secret1", "deviceId": "d"}', 400),
        (b'{"email": "a@b.test", "password": ["secret1"], "deviceId": "d"}', 400),
        (b'{"email": "\\ud800@b.test", "password": "secret1", "deviceId": "d"}', 400),
        (b'{"email": "a@b.test", "password": "\\udfff", "deviceId": "d"}', 400),
        (b'{"email": "a@b.test", "password": "secret1", "deviceId": "d", "pad": "' + b"x" * 70000 + b'"}', 413),
    ])
    def test_malformed_bodies_get_a_json_4xx(self, svc, body, status):
        reply = svc.http.post(svc.origin + "/api/auth/login", data=body,
                              headers={"Content-Type": "application/json"})
        assert reply.status_code == status
        assert reply.headers["Content-Type"] == "application/json"
        assert reply.json()["message"]
        assert svc.login().status_code == 401  # still serving

    @pytest.mark.parametrize("call", ["/api/auth/register", "/api/auth/logout", "/api/auth/google",
                                      "/api/auth/forgot-password", "/api/auth/reset-password"])
    def test_missing_fields_in_every_call(self, svc, call):
        reply = svc.post(call, {"deviceInfo": None})
        assert reply.status_code == 400 and "required" in reply.json()["message"]

    def test_other_content_type_is_accepted(self, svc):
        svc.create()
        reply = svc.http.post(svc.origin + "/api/auth/login", headers={"Content-Type": "text/plain"},
                              data=b'{"email": "alice", "password": "secret1", "deviceId": "d"}')
        assert reply.status_code == 200

    @pytest.mark.parametrize("request_bytes, status", [
        (b"POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n{}", 400),
        (b"POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n{}", 400),
        (b"POST /api/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 411),
        (b"POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 9999999\r\n\r\n{}", 413),
        (b"POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", 400),
        (b"GET /%%% HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404),
        (b"BREW / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404),
        (b"BREW /api/auth/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405),
        (b"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + b"a" * 70000 + b"\r\n\r\n", 431),
    ])
    def test_raw_requests(self, svc, request_bytes, status):
        reply = raw_request(svc, request_bytes)
        assert int(reply.split(b" ", 2)[1]) == status
        assert svc.login().status_code == 401  # still serving

    @pytest.mark.parametrize("request_bytes", [b"GARBAGE\r\n\r\n", b"\x00\xff\r\n\r\n", b"GET / FTP/1\r\n\r\n"])
    def test_request_lines_that_are_not_http(self, svc, request_bytes):
        assert b"400" in raw_request(svc, request_bytes)
        assert svc.login().status_code == 401

    @pytest.mark.parametrize("method, path, status", [
        ("GET", "/", 404),
        ("GET", "/index.html", 404),
        ("POST", "/api/auth/unknown", 404),
        ("GET", "/api/auth/login", 405),
        ("PUT", "/api/auth/login", 405),
        ("DELETE", "/home-desktop.html", 404),
    ])
    def test_unknown_paths_and_methods(self, svc, method, path, status):
        reply = svc.http.request(method, svc.origin + path)
        assert reply.status_code == status
        assert reply.headers["Content-Type"] == "application/json" and reply.json()["message"]


class TestDevEndpoints:
    @pytest.mark.parametrize("method, path", [
        ("POST", "/dev/accounts"),
        ("GET", "/dev/accounts?email=ada.google@demo.test"),
        ("GET", "/dev/reset-code?email=ada.google@demo.test"),
    ])
    def test_absent_without_the_flag(self, svc_plain, method, path):
        svc_plain.post("/api/auth/forgot-password", {"email": "ada.google@demo.test"})
        reply = svc_plain.http.request(method, svc_plain.origin + path, json={
            "username": "alice", "email": "alice@example.test", "password": "secret1", "activated": True})
        assert reply.status_code == 404
        assert svc_plain.login("alice", "secret1").status_code == 401

    def test_account_creation_and_view(self, svc):
        created = svc.create(activated=False)
        assert created == {"username": "alice", "email": "alice@example.test",
                           "activated": False, "deviceId": None}
        assert svc.post("/dev/accounts", {"username": "alice", "email": "b@example.test",
                                          "password": "secret1"}).status_code == 409
        assert svc.post("/dev/accounts", {"username": "bobby", "email": "b@example.test",
                                          "password": "secret1", "activated": "yes"}).status_code == 400
        assert svc.get("/dev/accounts", params={"email": "nobody@example.test"}).status_code == 404


def test_log_has_one_line_per_request_and_no_secrets(svc):
    reply = svc.register(password="Hunter-22")
    payment_url = reply.json()["paymentUrl"]
    ref = parse_qs(urlsplit(payment_url).query)["ref"][0]
    svc.http.get(payment_url)
    svc.http.post(svc.origin + "/checkout/pay", data={"ref": ref}, allow_redirects=False)
    token = svc.login(password="Hunter-22").json()["token"]
    location = svc.get("/desktop-auth/continue?provider=google&port=9876&user=new").headers["Location"]
    id_token = unquote(parse_qs(urlsplit(location).query)["idToken"][0])
    svc.post("/api/auth/google", {"idToken": id_token, "deviceId": "d"})
    svc.post("/api/auth/forgot-password", {"email": "alice@example.test"})

    lines = svc.log.getvalue().splitlines()
    request_lines = [line for line in lines if "reset code for" not in line]
    assert request_lines == [
        "[account-service] POST /api/auth/register 201",
        "[account-service] GET /checkout 200",
        "[account-service] POST /checkout/pay 302",
        "[account-service] POST /api/auth/login 200",
        "[account-service] GET /desktop-auth/continue 302",
        "[account-service] POST /api/auth/google 403",
        "[account-service] POST /api/auth/forgot-password 200",
    ]
    text = svc.log.getvalue()
    for secret in ("Hunter-22", token, id_token, ref, payment_url):
        assert secret not in text


class TestCommandLine:
    def start(self, args, env=None):
        proc = subprocess.Popen([sys.executable, SCRIPT, *args], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env)
        line = proc.stdout.readline()
        match = re.fullmatch(r"account-service listening on (http://127\.0\.0\.1:(\d+))\n", line)
        if not match:
            proc.kill()
            pytest.fail(f"unexpected first line {line!r}: {proc.stderr.read()}")
        return proc, match.group(1)

    def stop(self, proc):
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=10)
        assert proc.returncode == 0
        return out, err

    def test_runs_on_an_ephemeral_port_with_dev_endpoints(self, tmp_path):
        db = tmp_path / "new" / "folder" / "accounts.db"
        proc, origin = self.start(["--port", "0", "--db", str(db), "--dev-endpoints",
                                   "--app-origin", "http://127.0.0.1:5555"])
        try:
            created = requests.post(origin + "/dev/accounts", json={
                "username": "alice", "email": "alice@example.test", "password": "secret1", "activated": True})
            assert created.status_code == 201
            login = requests.post(origin + "/api/auth/login", headers={"Origin": "http://127.0.0.1:5555"},
                                  json={"email": "alice", "password": "secret1", "deviceId": "d"})
            assert login.headers["Access-Control-Allow-Origin"] == "http://127.0.0.1:5555"
        finally:
            out, err = self.stop(proc)
        assert db.is_file()
        assert out == ""
        assert err.splitlines() == ["[account-service] POST /dev/accounts 201",
                                    "[account-service] POST /api/auth/login 200"]

    def test_default_database_and_no_dev_endpoints(self, tmp_path):
        env = {**os.environ, "XDG_DATA_HOME": str(tmp_path / "xdg")}
        proc, origin = self.start(["--port", "0"], env=env)
        try:
            assert requests.get(origin + "/dev/accounts?email=ada.google@demo.test").status_code == 404
            assert requests.get(origin + "/home-desktop.html").status_code == 200
        finally:
            self.stop(proc)
        assert (tmp_path / "xdg" / "vantrel-account-service" / "accounts.db").is_file()

    def test_accounts_survive_a_restart(self, tmp_path):
        db = str(tmp_path / "accounts.db")
        proc, origin = self.start(["--port", "0", "--db", db, "--dev-endpoints"])
        try:
            requests.post(origin + "/dev/accounts", json={
                "username": "alice", "email": "alice@example.test", "password": "secret1", "activated": True})
            first = requests.post(origin + "/api/auth/login",
                                  json={"email": "alice", "password": "secret1", "deviceId": "d"}).json()
        finally:
            self.stop(proc)
        proc, origin = self.start(["--port", "0", "--db", db])
        try:
            again = requests.post(origin + "/api/auth/login",
                                  json={"email": "alice", "password": "secret1", "deviceId": "d"}).json()
            blocked = requests.post(origin + "/api/auth/login",
                                    json={"email": "alice", "password": "secret1", "deviceId": "e"})
        finally:
            self.stop(proc)
        assert again["id"] == first["id"]
        assert blocked.status_code == 409
        with sqlite3.connect(db) as conn:
            (secret,) = conn.execute("SELECT value FROM meta WHERE key = 'token_secret'").fetchone()
        for token in (first["token"], again["token"]):
            signing_input, signature = token.rsplit(".", 1)
            expected = hmac.new(bytes.fromhex(secret), signing_input.encode(), hashlib.sha256).digest()
            assert base64.urlsafe_b64encode(expected).rstrip(b"=").decode() == signature

    @pytest.mark.parametrize("args", [["--port", "70000"], ["--app-origin", "localhost"]])
    def test_bad_arguments(self, tmp_path, args):
        result = subprocess.run([sys.executable, SCRIPT, "--db", str(tmp_path / "a.db"), *args],
                                capture_output=True, text=True, timeout=10)
        assert result.returncode == 2 and result.stdout == ""
