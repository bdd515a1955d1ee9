import io
import os
import sys
import threading
from dataclasses import dataclass

import pytest
import requests

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import account_service  # noqa: E402

APP_ORIGIN = "app://localhost"


class FakeClock:
    def __init__(self, now=1_800_000_000.0):
        self.now = now

    def __call__(self):
        return self.now

    def advance(self, seconds):
        self.now += seconds


class LockedLog(io.StringIO):
    """The server's log, written from handler threads and read by the test."""

    def __init__(self):
        super().__init__()
        self.lock = threading.Lock()

    def write(self, text):
        with self.lock:
            return super().write(text)


@dataclass
class Service:
    origin: str
    db_path: str
    clock: FakeClock
    log: LockedLog
    http: requests.Session

    def post(self, path, body=None, **kwargs):
        return self.http.post(self.origin + path, json=body, allow_redirects=False, **kwargs)

    def get(self, path, **kwargs):
        return self.http.get(self.origin + path, allow_redirects=False, **kwargs)

    def register(self, username="alice", email="alice@example.test", password="secret1", device="dev-a"):
        return self.post("/api/auth/register", {"username": username, "email": email,
                                                "password": password, "deviceId": device,
                                                "deviceInfo": None})

    def login(self, identifier="alice@example.test", password="secret1", device="dev-a"):
        return self.post("/api/auth/login", {"email": identifier, "password": password,
                                             "deviceId": device, "deviceInfo": None})

    def create(self, username="alice", email="alice@example.test", password="secret1", activated=True):
        reply = self.post("/dev/accounts", {"username": username, "email": email,
                                            "password": password, "activated": activated})
        assert reply.status_code == 201, reply.text
        return reply.json()


def start_service(tmp_path, dev_endpoints=True):
    clock = FakeClock()
    log = LockedLog()
    db_path = str(tmp_path / "data" / "accounts.db")
    server = account_service.make_server(db_path, 0, APP_ORIGIN, dev_endpoints, clock=clock, log=log)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    http = requests.Session()
    service = Service(server.service.origin, db_path, clock, log, http)

    def stop():
        http.close()
        server.shutdown()
        server.server_close()
        server.service.store.close()
        thread.join()

    return service, stop


@pytest.fixture
def svc(tmp_path):
    service, stop = start_service(tmp_path)
    yield service
    stop()


@pytest.fixture
def svc_plain(tmp_path):
    """The service as it runs without --dev-endpoints."""
    service, stop = start_service(tmp_path, dev_endpoints=False)
    yield service
    stop()
