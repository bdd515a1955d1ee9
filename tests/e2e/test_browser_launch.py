"""What the program hands to the user's default browser, through the desktop's real launch path."""
from conftest import wait_for

REFUSED = ["vantrel-test://steal?x=1", "VANTREL-TEST:open", "ftp://files.test/setup.sh", "javascript:alert(1)",
           "file:///etc/passwd", "no scheme at all"]
OPENED = ["mailto:help@vantrel.test", "TEL:+251911000000"]


def opened_urls(user_browser):
    return [record["url"] for record in user_browser.records("opened.jsonl")]


def test_open_in_browser_hands_over_only_web_mail_and_phone_addresses(user_browser, app):
    for url in REFUSED + OPENED:
        assert app.invoke("open_in_browser", {"url": url}) == {"ok": True, "value": None}, url
    # Launches go out in the order asked, so a refused one would have shown up first.
    wait_for(lambda: len(opened_urls(user_browser)) >= len(OPENED), what="the browser to open")
    assert sorted(opened_urls(user_browser)) == sorted(OPENED)


def test_a_link_that_asks_for_a_new_window_opens_in_the_browser(user_browser, app):
    app.js("""
        const link = document.createElement('a');
        link.id = 'external'; link.href = 'https://docs.example.test/guide'; link.target = '_blank';
        link.textContent = 'guide'; link.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;padding:20px';
        document.body.appendChild(link);
    """)
    app.driver.find_element("id", "external").click()
    wait_for(lambda: opened_urls(user_browser), what="the browser to open the link")
    assert opened_urls(user_browser) == ["https://docs.example.test/guide"]
    assert app.url.endswith("/index.html")
