#!/usr/bin/python3
"""Local account service for developing and testing the desktop client offline.

It speaks the account API under /api/auth, serves the browser sign-in page,
the remote home page and a checkout that activates accounts, and keeps its
accounts in SQLite. Standard library only.
"""

import argparse
import base64
import hashlib
import hmac
import html
import json
import os
import re
import secrets
import signal
import sqlite3
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote, urlencode, urlsplit

MAX_BODY = 64 * 1024
MAX_DRAIN = 1024 * 1024
DRAIN_SECONDS = 1.0
RESET_CODE_TTL = 10 * 60
ID_TOKEN_TTL = 60 * 60
SESSION_TOKEN_TTL = 30 * 24 * 60 * 60
# A six-digit code would fall to guessing without a cap on wrong tries.
RESET_CODE_MAX_ATTEMPTS = 5

USERNAME_RE = re.compile(r"^[A-Za-z0-9._-]+$")
EMAIL_RE = re.compile(r"^[^@\s]+@[^@\s]+\.[^@\s]+$")
ORIGIN_RE = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*://[^/?#\s]+$")

PROVIDERS = ("google", "apple")
CURRENCIES = {"ETB": "ETB 1,500.00", "USD": "USD 25.00"}
PAYMENT_RETURN = "vanix://payment/complete"

MSG_BAD_CREDENTIALS = "Incorrect email or password."
MSG_ALREADY_LOGGED_IN = "This account is already signed in on another device."
MSG_NOT_ACTIVATED = "Account is not activated. Please complete the payment."
MSG_DUPLICATE = "An account with this email or username already exists."
MSG_SOCIAL_NOT_ACTIVATED = "Account is not activated."
MSG_BAD_ID_TOKEN = "Invalid or expired identity token."
MSG_CODE_SENT = "If the account exists, a code was sent."
MSG_PASSWORD_UPDATED = "Password updated."
MSG_BAD_CODE = "Invalid or expired code."

SCHEMA = """
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS accounts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    username TEXT NOT NULL UNIQUE COLLATE NOCASE,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    password_hash TEXT,
    provider TEXT NOT NULL DEFAULT 'email',
    demo_key TEXT,
    activated INTEGER NOT NULL DEFAULT 0,
    device_id TEXT,
    payment_ref TEXT NOT NULL UNIQUE,
    created_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS reset_codes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    code_hash TEXT NOT NULL,
    expires_at REAL NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS id_tokens (
    token_hash TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    expires_at REAL NOT NULL
);
"""

DEMO_USERNAMES = {"google": "ada_g", "apple": "ada_a"}


class ClientError(Exception):
    """A request the service refuses; turned into a JSON reply."""

    def __init__(self, status, message, **extra):
        super().__init__(message)
        self.status = status
        self.body = {"message": message, **extra}


def hash_password(password):
    salt = secrets.token_bytes(16)
    n, r, p = 2 ** 14, 8, 1
    digest = hashlib.scrypt(password.encode(), salt=salt, n=n, r=r, p=p, dklen=32)
    return f"scrypt${n}${r}${p}${salt.hex()}${digest.hex()}"


def verify_password(password, stored):
    _, n, r, p, salt, digest = stored.split("$")
    actual = hashlib.scrypt(password.encode(), salt=bytes.fromhex(salt),
                            n=int(n), r=int(r), p=int(p), dklen=32)
    return hmac.compare_digest(actual, bytes.fromhex(digest))


# Spends the same work on unknown accounts so timing does not reveal which exist.
_DUMMY_HASH = hash_password(secrets.token_hex(8))


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def sha256_hex(text):
    return hashlib.sha256(text.encode()).hexdigest()


class AccountStore:
    """Accounts, codes and identity tokens in one SQLite file.

    `clock` returns seconds since 1970; tests pass their own to move time.
    """

    def __init__(self, path, clock=time.time, reset_code_ttl=RESET_CODE_TTL,
                 id_token_ttl=ID_TOKEN_TTL):
        self.clock = clock
        self.reset_code_ttl = reset_code_ttl
        self.id_token_ttl = id_token_ttl
        self._lock = threading.Lock()
        self._db = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
        self._db.row_factory = sqlite3.Row
        self._db.executescript(SCHEMA)
        self.secret = self._load_secret()

    def close(self):
        with self._lock:
            self._db.close()

    def _load_secret(self):
        row = self._db.execute("SELECT value FROM meta WHERE key = 'token_secret'").fetchone()
        if row:
            return bytes.fromhex(row["value"])
        secret = secrets.token_bytes(32)
        self._db.execute("INSERT INTO meta (key, value) VALUES ('token_secret', ?)", (secret.hex(),))
        return secret

    def _find(self, identifier):
        return self._db.execute(
            "SELECT * FROM accounts WHERE email = ? OR username = ?",
            (identifier, identifier)).fetchone()

    def _insert(self, username, email, password, activated, provider="email", demo_key=None):
        password_hash = hash_password(password) if password is not None else None
        try:
            cur = self._db.execute(
                "INSERT INTO accounts (username, email, password_hash, provider, demo_key,"
                " activated, payment_ref, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                (username, email, password_hash, provider, demo_key, int(activated),
                 secrets.token_urlsafe(16), self.clock()))
        except sqlite3.IntegrityError:
            raise ClientError(409, MSG_DUPLICATE) from None
        return self._db.execute("SELECT * FROM accounts WHERE id = ?", (cur.lastrowid,)).fetchone()

    def create_account(self, username, email, password, activated=False):
        with self._lock:
            return self._insert(username, email, password, activated)

    def get_account(self, identifier):
        with self._lock:
            return self._find(identifier)

    def account_by_ref(self, ref):
        with self._lock:
            return self._db.execute("SELECT * FROM accounts WHERE payment_ref = ?", (ref,)).fetchone()

    def activate(self, account_id):
        with self._lock:
            self._db.execute("UPDATE accounts SET activated = 1 WHERE id = ?", (account_id,))

    def issue_token(self, account):
        now = int(self.clock())
        header = {"alg": "HS256", "typ": "JWT"}
        payload = {"sub": str(account["id"]), "username": account["username"],
                   "email": account["email"], "iat": now, "exp": now + SESSION_TOKEN_TTL}
        signing_input = ".".join(b64url(json.dumps(part, separators=(",", ":")).encode())
                                 for part in (header, payload))
        signature = hmac.new(self.secret, signing_input.encode(), hashlib.sha256).digest()
        return f"{signing_input}.{b64url(signature)}"

    def _bind_device(self, account, device_id):
        """Binds the account to one device; the same device may sign in again."""
        if account["device_id"] and account["device_id"] != device_id:
            raise ClientError(409, MSG_ALREADY_LOGGED_IN, code="ALREADY_LOGGED_IN")
        self._db.execute("UPDATE accounts SET device_id = ? WHERE id = ?", (device_id, account["id"]))

    def login(self, identifier, password, device_id):
        with self._lock:
            account = self._find(identifier)
        # The hash runs outside the lock: it is the slow part and touches no shared state.
        stored = account["password_hash"] if account else None
        ok = verify_password(password, stored or _DUMMY_HASH) and stored is not None
        if not ok:
            raise ClientError(401, MSG_BAD_CREDENTIALS)
        if not account["activated"]:
            return account, False
        with self._lock:
            account = self._find(identifier)
            self._bind_device(account, device_id)
        return account, True

    def logout(self, identifier):
        with self._lock:
            self._db.execute(
                "UPDATE accounts SET device_id = NULL WHERE email = ? OR username = ?",
                (identifier, identifier))

    def demo_account(self, provider, demo_key):
        """The activated demo account, or an unactivated one for a new sign-up."""
        with self._lock:
            if demo_key == "ada":
                email = f"ada.{provider}@demo.test"
                account = self._find(email)
                if account is None:
                    account = self._insert(DEMO_USERNAMES[provider], email, None, True,
                                           provider=provider, demo_key="ada")
                return account
            account = self._db.execute(
                "SELECT * FROM accounts WHERE provider = ? AND demo_key = 'new' AND activated = 0"
                " ORDER BY id DESC LIMIT 1", (provider,)).fetchone()
            if account is not None:
                return account
            count = self._db.execute(
                "SELECT COUNT(*) FROM accounts WHERE provider = ? AND demo_key = 'new'",
                (provider,)).fetchone()[0]
            for number in range(count + 1, count + 1000):
                email = f"new{number}.{provider}@demo.test"
                username = f"{provider[0]}new{number}"
                if not self._db.execute("SELECT 1 FROM accounts WHERE email = ? OR username = ?",
                                        (email, username)).fetchone():
                    return self._insert(username, email, None, False, provider=provider,
                                        demo_key="new")
            raise ClientError(409, MSG_DUPLICATE)

    def issue_id_token(self, account):
        token = secrets.token_urlsafe(32)
        with self._lock:
            self._db.execute("DELETE FROM id_tokens WHERE expires_at <= ?", (self.clock(),))
            self._db.execute(
                "INSERT INTO id_tokens (token_hash, account_id, expires_at) VALUES (?, ?, ?)",
                (sha256_hex(token), account["id"], self.clock() + self.id_token_ttl))
        return token

    def exchange_id_token(self, token, device_id):
        """Signs in with an identity token; it is used up only by a successful exchange,
        so a token refused before payment still works after it."""
        with self._lock:
            row = self._db.execute(
                "SELECT a.* FROM id_tokens t JOIN accounts a ON a.id = t.account_id"
                " WHERE t.token_hash = ? AND t.expires_at > ?",
                (sha256_hex(token), self.clock())).fetchone()
            if row is None:
                raise ClientError(401, MSG_BAD_ID_TOKEN)
            if not row["activated"]:
                raise ClientError(403, MSG_SOCIAL_NOT_ACTIVATED)
            self._bind_device(row, device_id)
            self._db.execute("DELETE FROM id_tokens WHERE token_hash = ?", (sha256_hex(token),))
            return row

    def _code_hash(self, account_id, code):
        return hmac.new(self.secret, f"{account_id}:{code}".encode(), hashlib.sha256).hexdigest()

    def create_reset_code(self, email):
        """A fresh code for the account, replacing earlier ones.

        Gives (account, code, code id), or Nones for an unknown e-mail.
        """
        code = f"{secrets.randbelow(10 ** 6):06d}"
        with self._lock:
            account = self._db.execute("SELECT * FROM accounts WHERE email = ?", (email,)).fetchone()
            if account is None:
                return None, None, None
            self._db.execute("UPDATE reset_codes SET used = 1 WHERE account_id = ?", (account["id"],))
            cur = self._db.execute(
                "INSERT INTO reset_codes (account_id, code_hash, expires_at) VALUES (?, ?, ?)",
                (account["id"], self._code_hash(account["id"], code),
                 self.clock() + self.reset_code_ttl))
        return account, code, cur.lastrowid

    def latest_unused_code_id(self, email):
        with self._lock:
            row = self._db.execute(
                "SELECT r.id FROM reset_codes r JOIN accounts a ON a.id = r.account_id"
                " WHERE a.email = ? AND r.used = 0 ORDER BY r.id DESC LIMIT 1", (email,)).fetchone()
        return row["id"] if row else None

    def reset_password(self, email, code, new_password):
        with self._lock:
            row = self._db.execute(
                "SELECT r.id, r.code_hash, r.attempts, a.id AS account_id FROM reset_codes r"
                " JOIN accounts a ON a.id = r.account_id"
                " WHERE a.email = ? AND r.used = 0 AND r.expires_at > ?"
                " ORDER BY r.id DESC LIMIT 1", (email, self.clock())).fetchone()
            if row is None:
                raise ClientError(400, MSG_BAD_CODE)
            if not hmac.compare_digest(row["code_hash"], self._code_hash(row["account_id"], code)):
                attempts = row["attempts"] + 1
                self._db.execute("UPDATE reset_codes SET attempts = ?, used = ? WHERE id = ?",
                                 (attempts, int(attempts >= RESET_CODE_MAX_ATTEMPTS), row["id"]))
                raise ClientError(400, MSG_BAD_CODE)
            self._db.execute("UPDATE reset_codes SET used = 1 WHERE id = ?", (row["id"],))
            account_id = row["account_id"]
        new_hash = hash_password(new_password)
        with self._lock:
            self._db.execute("UPDATE accounts SET password_hash = ? WHERE id = ?", (new_hash, account_id))


def require_str(body, *names):
    values = []
    for name in names:
        value = body.get(name)
        if not isinstance(value, str) or not value:
            raise ClientError(400, f"Field '{name}' is required and must be a text.")
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:  # JSON escapes can spell lone surrogates
            raise ClientError(400, f"Field '{name}' is not valid text.") from None
        values.append(value)
    return values


def check_identity(username, email):
    # No "@" in user names, so a log-in identifier names at most one account.
    if not USERNAME_RE.match(username):
        raise ClientError(400, "Username may contain only letters, digits, '.', '_' and '-'.")
    if not EMAIL_RE.match(email):
        raise ClientError(400, "Please enter a valid email address.")


def check_password(password):
    if len(password) < 6:
        raise ClientError(400, "Password must be at least 6 characters.")


def page(title, body):
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{html.escape(title)}</title>
<style>
body{{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;
background:#050C1E;color:#E8F0FF;font-family:sans-serif}}
.card{{background:#0C1A36;border:1px solid rgba(255,255,255,.12);border-radius:20px;
padding:36px 44px;width:90%;max-width:420px;text-align:center}}
h1{{font-size:22px;margin:0 0 12px}}
p{{color:#8899CC;line-height:1.6}}
a{{color:#7FA6FF}}
ul{{list-style:none;padding:0}} li{{margin:12px 0}}
.choice{{display:block;padding:14px;border-radius:12px;background:#10224A;text-decoration:none;
color:#E8F0FF;border:1px solid rgba(255,255,255,.1)}}
.choice:hover{{border-color:#1A50E0}}
.amount{{font-size:28px;font-weight:800;margin:16px 0}}
button{{background:#1A50E0;color:#fff;border:0;border-radius:12px;padding:12px 28px;
font-size:15px;cursor:pointer}}
</style></head>
<body><div class="card">
{body}
</div></body></html>
"""


HOME_PAGE = page("Vantrel — Morvalith home", """<h1>Vantrel — Morvalith home</h1>
<p>Welcome to Morvalith. Your library, notes and reading lists live here.</p>
<ul>
<li class="choice">Today's entry: the long history of the northern trade routes</li>
<li class="choice">Continue reading: A field guide to river valleys</li>
<li class="choice">Saved searches: 3</li>
</ul>""")


class AccountService:
    """The request handling, independent of sockets; one per server."""

    def __init__(self, store, app_origin, dev_endpoints, log=sys.stderr):
        self.store = store
        self.app_origin = app_origin
        self.dev_endpoints = dev_endpoints
        self.log = log
        self.origin = None
        # Plain codes by code id, kept only for /dev/reset-code: the database holds hashes.
        self._dev_codes = {}

    def say(self, line):
        print(f"[account-service] {line}", file=self.log, flush=True)

    def payment_urls(self, account):
        ref = quote(account["payment_ref"], safe="")
        return (f"{self.origin}/checkout?currency=ETB&ref={ref}",
                f"{self.origin}/checkout?currency=USD&ref={ref}")

    def session_reply(self, account):
        return {"token": self.store.issue_token(account), "id": account["id"],
                "username": account["username"], "email": account["email"]}

    # Account API

    def api_login(self, body):
        identifier, password, device_id = require_str(body, "email", "password", "deviceId")
        account, activated = self.store.login(identifier.strip(), password, device_id)
        if not activated:
            birr, usd = self.payment_urls(account)
            raise ClientError(403, MSG_NOT_ACTIVATED, code="ACCOUNT_NOT_ACTIVATED",
                              paymentUrl=birr, paymentUrlUsd=usd)
        return 200, self.session_reply(account)

    def api_register(self, body):
        username, email, password, _ = require_str(body, "username", "email", "password", "deviceId")
        username, email = username.strip(), email.strip()
        if not 5 <= len(username) <= 8:
            raise ClientError(400, "Username must be 5 to 8 characters long.")
        check_identity(username, email)
        check_password(password)
        account = self.store.create_account(username, email, password)
        birr, usd = self.payment_urls(account)
        return 201, {"paymentUrl": birr, "paymentUrlUsd": usd,
                     "message": "Account created. Complete the payment to activate it."}

    def api_logout(self, body):
        (identifier,) = require_str(body, "email")
        self.store.logout(identifier.strip())
        return 200, {"message": "Logged out."}

    def api_google(self, body):
        id_token, device_id = require_str(body, "idToken", "deviceId")
        account = self.store.exchange_id_token(id_token, device_id)
        return 200, self.session_reply(account)

    def api_forgot_password(self, body):
        (email,) = require_str(body, "email")
        account, code, code_id = self.store.create_reset_code(email.strip())
        if account is not None:
            # The console stands in for the e-mail that carries the code.
            self.say(f"reset code for {account['email']}: {code}")
            if self.dev_endpoints:
                self._dev_codes[code_id] = code
        return 200, {"message": MSG_CODE_SENT}

    def api_reset_password(self, body):
        email, otp, new_password = require_str(body, "email", "otp", "newPassword")
        email = email.strip()
        check_password(new_password)
        self.store.reset_password(email, otp.strip(), new_password)
        return 200, {"message": MSG_PASSWORD_UPDATED}

    API = {
        "/api/auth/login": api_login,
        "/api/auth/register": api_register,
        "/api/auth/logout": api_logout,
        "/api/auth/google": api_google,
        "/api/auth/forgot-password": api_forgot_password,
        "/api/auth/reset-password": api_reset_password,
    }

    # Developer helpers for tests and scripts

    def dev_create_account(self, body):
        username, email, password = require_str(body, "username", "email", "password")
        username, email = username.strip(), email.strip()
        check_identity(username, email)
        activated = body.get("activated", False)
        if not isinstance(activated, bool):
            raise ClientError(400, "Field 'activated' must be true or false.")
        account = self.store.create_account(username, email, password, activated)
        return 201, self.dev_account_view(account)

    def dev_get_account(self, query):
        account = self.store.get_account(query.get("email", [""])[0].strip())
        if account is None:
            raise ClientError(404, "No such account.")
        return 200, self.dev_account_view(account)

    def dev_reset_code(self, query):
        code = self._dev_codes.get(self.store.latest_unused_code_id(query.get("email", [""])[0].strip()))
        if code is None:
            raise ClientError(404, "No unused code for this account.")
        return 200, {"code": code}

    @staticmethod
    def dev_account_view(account):
        return {"username": account["username"], "email": account["email"],
                "activated": bool(account["activated"]), "deviceId": account["device_id"]}

    # Browser sign-in

    @staticmethod
    def sign_in_params(query):
        provider = query.get("provider", [""])[0]
        port = query.get("port", [""])[0]
        if provider not in PROVIDERS:
            raise ClientError(400, "Unknown sign-in provider.")
        if not (port.isascii() and port.isdigit() and 1 <= int(port) <= 65535):
            raise ClientError(400, "The callback port must be a number from 1 to 65535.")
        return provider, int(port)

    def desktop_auth_page(self, query):
        provider, port = self.sign_in_params(query)
        name = provider.capitalize()
        links = []
        for key, label in (("ada", "Ada (activated)"), ("new", "A new account")):
            href = "/desktop-auth/continue?" + urlencode({"provider": provider, "port": port, "user": key})
            links.append(f'<li><a class="choice" id="user-{key}" href="{html.escape(href)}">'
                         f"{html.escape(label)}</a></li>")
        return page(f"Sign in with {name}",
                    f"<h1>Sign in with {name}</h1>\n<p>Choose an account to continue to Vantrel.</p>\n"
                    f"<ul>\n{''.join(links)}\n</ul>")

    def desktop_auth_continue(self, query):
        provider, port = self.sign_in_params(query)
        demo_key = query.get("user", [""])[0]
        if demo_key not in ("ada", "new"):
            raise ClientError(400, "Unknown demo user.")
        account = self.store.demo_account(provider, demo_key)
        if account["activated"]:
            params = [("jwt", self.store.issue_token(account)), ("email", account["email"])]
        else:
            birr, usd = self.payment_urls(account)
            params = [("paymentUrl", birr), ("paymentUrlUsd", usd), ("provider", provider),
                      ("idToken", self.store.issue_id_token(account))]
        query_text = "&".join(f"{key}={quote(value, safe='')}" for key, value in params)
        return f"http://127.0.0.1:{port}/callback?{query_text}"

    # Checkout

    def checkout_page(self, query):
        currency = query.get("currency", [""])[0]
        ref = query.get("ref", [""])[0]
        if currency not in CURRENCIES:
            raise ClientError(400, "Unknown currency.")
        account = self.store.account_by_ref(ref)
        if account is None:
            raise ClientError(404, "Unknown payment reference.")
        return_to = "app" if query.get("return", [""])[0] == "app" else "scheme"
        note = ("<p>This account is already active.</p>" if account["activated"] else
                "<p>Activate your Vantrel — Morvalith account.</p>")
        return page("Checkout", f"""<h1>Checkout</h1>
{note}
<div class="amount" id="amount">{html.escape(CURRENCIES[currency])}</div>
<form method="post" action="/checkout/pay">
<input type="hidden" name="ref" value="{html.escape(ref)}">
<input type="hidden" name="currency" value="{currency}">
<input type="hidden" name="return" value="{return_to}">
<button type="submit" id="payBtn">Pay now</button>
</form>
<p><a id="cancelLink" href="{html.escape(self.app_origin)}/index.html">Cancel</a></p>""")

    def checkout_pay(self, form):
        account = self.store.account_by_ref(form.get("ref", [""])[0])
        if account is None:
            raise ClientError(404, "Unknown payment reference.")
        self.store.activate(account["id"])
        if form.get("return", [""])[0] == "app":
            return f"{self.app_origin}/payment-success.html"
        return f"{PAYMENT_RETURN}?ref={quote(account['payment_ref'], safe='')}"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "AccountService/1"
    # A client that stalls must not hold a thread for ever.
    timeout = 30

    @property
    def service(self):
        return self.server.service

    # Logging: one line per request, the path without its query, which may carry a payment ref.

    def log_request(self, code="-", size="-"):
        path = urlsplit(self.path).path if getattr(self, "path", None) else "-"
        method = getattr(self, "command", None) or "-"
        self.service.say(f"{method} {path} {code}")

    def log_error(self, format, *args):
        """The standard messages quote the raw request line; log_request already reports it."""

    # Replies

    def cors_headers(self):
        origin = self.headers.get("Origin") if self.headers else None
        if origin and origin == self.service.app_origin:
            return [("Access-Control-Allow-Origin", origin), ("Vary", "Origin")]
        return [("Vary", "Origin")]

    def reply(self, status, body, content_type, headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def reply_json(self, status, body, headers=()):
        self.reply(status, json.dumps(body), "application/json", list(headers) + self.cors_headers())

    def reply_page(self, status, body):
        self.reply(status, body, "text/html; charset=utf-8")

    def reply_error_page(self, error):
        message = html.escape(error.body["message"])
        self.reply_page(error.status, page("Error", f"<h1>{error.status}</h1><p>{message}</p>"))

    def redirect(self, location):
        self.reply(302, "", "text/plain", [("Location", location)])

    # Body

    def read_body(self):
        if self.headers.get("Transfer-Encoding"):
            self.close_connection = True
            raise ClientError(411, "A Content-Length is required.")
        length_text = self.headers.get("Content-Length", "0").strip()
        if not (length_text.isascii() and length_text.isdigit()):
            self.close_connection = True
            raise ClientError(400, "Invalid Content-Length.")
        length = int(length_text)
        if length > MAX_BODY:
            self.close_connection = True
            self.unread = length
            raise ClientError(413, "Request body is too large.")
        return self.rfile.read(length)

    def discard_unread(self):
        """Reads what is left of a refused body, briefly, after the reply went out:
        closing on unread data resets the connection and can cost the client the reply."""
        length = min(self.unread, MAX_DRAIN)
        self.connection.settimeout(DRAIN_SECONDS)
        try:
            while length > 0:
                chunk = self.rfile.read1(min(length, 65536))
                if not chunk:
                    return
                length -= len(chunk)
        except OSError:
            pass

    def read_json(self):
        try:
            body = json.loads(self.raw_body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError, RecursionError):
            raise ClientError(400, "Request body must be valid JSON.") from None
        if not isinstance(body, dict):
            raise ClientError(400, "Request body must be a JSON object.")
        return body

    # Routing

    def route(self):
        url = urlsplit(self.path)
        path, query = url.path, parse_qs(url.query)
        method = self.command
        service = self.service
        api = service.API.get(path)
        if api is not None or path.startswith("/api/"):
            if method == "OPTIONS":
                self.preflight()
            elif api is None:
                raise ClientError(404, "Not found.")
            elif method != "POST":
                raise ClientError(405, "Method not allowed.")
            else:
                self.reply_json(*api(service, self.read_json()))
            return
        if path.startswith("/dev/") and service.dev_endpoints:
            if path == "/dev/accounts" and method == "POST":
                self.reply_json(*service.dev_create_account(self.read_json()))
            elif path == "/dev/accounts" and method == "GET":
                self.reply_json(*service.dev_get_account(query))
            elif path == "/dev/reset-code" and method == "GET":
                self.reply_json(*service.dev_reset_code(query))
            else:
                raise ClientError(404, "Not found.")
            return
        pages = {
            ("GET", "/desktop-auth.html"): lambda: self.reply_page(200, service.desktop_auth_page(query)),
            ("GET", "/desktop-auth/continue"): lambda: self.redirect(service.desktop_auth_continue(query)),
            ("GET", "/home-desktop.html"): lambda: self.reply_page(200, HOME_PAGE),
            ("GET", "/checkout"): lambda: self.reply_page(200, service.checkout_page(query)),
            ("POST", "/checkout/pay"): lambda: self.redirect(service.checkout_pay(
                parse_qs(self.raw_body.decode("utf-8", "replace")))),
        }
        action = pages.get(("GET" if method == "HEAD" else method, path))
        if action is None:
            raise ClientError(404, "Not found.")
        try:
            action()
        except ClientError as error:
            self.reply_error_page(error)

    def preflight(self):
        headers = self.cors_headers()
        if len(headers) > 1:
            headers += [("Access-Control-Allow-Methods", "POST, OPTIONS"),
                        ("Access-Control-Allow-Headers", "Content-Type"),
                        ("Access-Control-Max-Age", "600")]
        self.send_response(204)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def handle_any(self):
        self.unread = 0
        try:
            # Read the body before routing so that no reply leaves bytes on a kept-alive connection.
            self.raw_body = self.read_body()
            self.route()
        except ClientError as error:
            self.reply_json(error.status, error.body)
            if self.unread:
                self.discard_unread()
        except (ConnectionError, TimeoutError):
            self.close_connection = True
        except Exception as error:  # a fault of the service, never of the client
            self.service.say(f"internal error: {type(error).__name__}")
            self.close_connection = True
            self.reply_json(500, {"message": "Internal server error."})

    def __getattr__(self, name):
        # Every method reaches the router, which answers 404 or 405 in JSON instead of 501.
        if name.startswith("do_"):
            return self.handle_any
        raise AttributeError(name)


class AccountServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, service):
        self.service = service
        super().__init__(address, Handler)
        service.origin = f"http://127.0.0.1:{self.server_address[1]}"

    def handle_error(self, request, client_address):
        # One line instead of a traceback, which could quote request data.
        self.service.say("connection error")


def make_server(db_path, port=0, app_origin="app://localhost", dev_endpoints=False,
                clock=time.time, log=sys.stderr, **store_options):
    """Builds a bound server (127.0.0.1 only) with demo accounts in place; call serve_forever."""
    os.makedirs(os.path.dirname(os.path.abspath(db_path)), exist_ok=True)
    store = AccountStore(db_path, clock=clock, **store_options)
    for provider in PROVIDERS:
        store.demo_account(provider, "ada")
    service = AccountService(store, app_origin.rstrip("/"), dev_endpoints, log=log)
    try:
        return AccountServer(("127.0.0.1", port), service)
    except OSError:
        store.close()
        raise


def default_db_path():
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "vantrel-account-service", "accounts.db")


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Local account service for the desktop client.")
    parser.add_argument("--port", type=int, default=8790, help="TCP port on 127.0.0.1 (0: any free port)")
    parser.add_argument("--db", default=None, help="SQLite file (default: vantrel-account-service/accounts.db under $XDG_DATA_HOME)")
    parser.add_argument("--app-origin", default="app://localhost",
                        help="origin of the app pages, allowed by CORS and used as payment return")
    parser.add_argument("--dev-endpoints", action="store_true",
                        help="enable /dev/* helpers for tests and scripts")
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535:
        parser.error("--port must be from 0 to 65535")
    args.app_origin = args.app_origin.rstrip("/")
    if not ORIGIN_RE.match(args.app_origin):
        parser.error("--app-origin must look like scheme://host[:port]")
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        server = make_server(args.db or default_db_path(), args.port, args.app_origin, args.dev_endpoints)
    except (OSError, sqlite3.Error) as error:
        print(f"[account-service] cannot start: {error}", file=sys.stderr)
        return 1

    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    print(f"account-service listening on {server.service.origin}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        server.service.store.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
