#!/usr/bin/python3
"""The user's web browser in end-to-end tests.

Registered as the desktop's default handler for http and https addresses, it is
started by the program's real browser-launch path. It writes down the address
it was asked to open, fetches the account service's sign-in page there, waits
for the user's choice of demo user (the test writes it to
~/test-browser.json), picks that user's link, follows the redirects to the program's callback port and writes
down the page it got there. Records go to ~/test-browser/, one JSON object a
line.
"""
import html.parser
import json
import pathlib
import sys
import time
import urllib.parse
import urllib.request

HOME = pathlib.Path.home()
RECORDS = HOME / "test-browser"
CHOICE = HOME / "test-browser.json"
CHOICE_WAIT_SECONDS = 30


def record(name, entry):
    RECORDS.mkdir(exist_ok=True)
    with open(RECORDS / name, "a", encoding="utf-8") as records:
        records.write(json.dumps(entry) + "\n")


class LinkFinder(html.parser.HTMLParser):
    def __init__(self, element_id):
        super().__init__()
        self.element_id = element_id
        self.href = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "a" and attrs.get("id") == self.element_id:
            self.href = attrs.get("href")


def open_page(opener, url):
    with opener.open(url, timeout=10) as reply:
        return reply.geturl(), reply.status, reply.read().decode("utf-8")


def wait_for_choice():
    deadline = time.monotonic() + CHOICE_WAIT_SECONDS
    while not CHOICE.exists():
        if time.monotonic() > deadline:
            raise TimeoutError("the user chose no demo user")
        time.sleep(0.05)
    return json.loads(CHOICE.read_text())["user"]


def main(url):
    record("opened.jsonl", {"url": url})
    # Loopback only: no proxy from the environment may stand in between.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    _, _, sign_in_page = open_page(opener, url)
    user = wait_for_choice()
    finder = LinkFinder(f"user-{user}")
    finder.feed(sign_in_page)
    if finder.href is None:
        raise LookupError(f"no link for the demo user {user!r} on the sign-in page")
    # The service answers the link with a redirect to the callback port, which urllib follows.
    final_url, status, body = open_page(opener, urllib.parse.urljoin(url, finder.href))
    record("callbacks.jsonl", {"url": final_url, "status": status, "body": body})


if __name__ == "__main__":
    try:
        main(sys.argv[1])
    except Exception as error:
        record("errors.jsonl", {"error": f"{type(error).__name__}: {error}"})
        sys.exit(1)
