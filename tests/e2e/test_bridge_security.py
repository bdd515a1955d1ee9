"""Pages of other origins in the window cannot reach the native commands.

The identity token that a social sign-in leaves waiting is the prize: every
route a remote page has is tried on it, and afterwards the app page must
still receive it, exactly once.
"""
import pytest

from conftest import APP_ORIGIN, send_callback

REMOTE_PAGE = "<!DOCTYPE html><html><head><title>Remote</title></head><body><p>remote</p></body></html>"

# What a remote page can try: the bridge object, the raw message handler,
# and the DOM events that app pages use to talk to the bridge.
TRY_EVERY_ROUTE = """
const results = {};
results.appBridge = typeof window.appBridge;
results.rawHandler = typeof (window.webkit && window.webkit.messageHandlers
                             && window.webkit.messageHandlers.vantrel);
const reply = new Promise((resolve) => {
  document.addEventListener('vantrel-bridge-reply', (event) => resolve(JSON.parse(event.detail)), { once: true });
  setTimeout(() => resolve('no reply'), 5000);
});
document.dispatchEvent(new CustomEvent('vantrel-bridge-call', {
  detail: JSON.stringify({ id: 7, command: 'get_pending_firebase_token', args: {} }) }));
results.eventRoute = await reply;
return results;
"""

TRY_THE_PARENT = """
const attempts = {};
for (const [name, attempt] of Object.entries({
  document: () => window.parent.document.dispatchEvent(new CustomEvent('vantrel-bridge-call', { detail: '{}' })),
  appBridge: () => window.parent.appBridge.invoke('get_pending_firebase_token'),
})) {
  try { attempt(); attempts[name] = 'reached'; } catch (error) { attempts[name] = error.name; }
}
window.parent.postMessage(JSON.stringify({ id: 1, command: 'get_pending_firebase_token', args: {} }), '*');
return attempts;
"""


def refused(command):
    return {"id": 7, "ok": False, "error": f"Command {command} not allowed by ACL"}


@pytest.fixture
def waiting_identity_token(app):
    """A new social account's callback: the window goes to payment.html and the token waits natively."""
    send_callback("paymentUrl=https%3A%2F%2Fpay.example%2Fp&provider=google&idToken=secret-token")
    app.wait_for_url(r"/payment\.html$")
    app.wait_loaded()
    return "secret-token"


def test_remote_frame_and_remote_page_reach_no_command(app, remote_site, waiting_identity_token):
    (remote_site.root / "frame.html").write_text(REMOTE_PAGE)

    app.js_async("""
        const frame = document.createElement('iframe');
        frame.id = 'remote';
        frame.src = args[0];
        await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
    """, f"{remote_site.origin}/frame.html")
    app.driver.switch_to.frame(app.driver.find_element("id", "remote"))
    frame_results = app.js_async(TRY_EVERY_ROUTE)["value"]
    parent_attempts = app.js_async(TRY_THE_PARENT)["value"]
    app.driver.switch_to.default_content()

    assert frame_results == {"appBridge": "undefined", "rawHandler": "undefined",
                             "eventRoute": refused("get_pending_firebase_token")}
    assert parent_attempts == {"document": "SecurityError", "appBridge": "SecurityError"}

    app.driver.get(f"{remote_site.origin}/frame.html")
    page_results = app.js_async(TRY_EVERY_ROUTE)["value"]
    assert page_results == {"appBridge": "undefined", "rawHandler": "undefined",
                            "eventRoute": refused("get_pending_firebase_token")}

    app.driver.get(f"{APP_ORIGIN}/payment.html")
    app.wait_loaded()
    assert app.invoke("get_pending_firebase_token") == {"ok": True, "value": waiting_identity_token}
    assert app.invoke("get_pending_firebase_token") == {"ok": True, "value": None}


def test_app_page_calls_run_and_refusals_name_the_command(app):
    assert app.invoke("greet", {"name": "Ada"})["value"].startswith("Hello, Ada!")
    assert app.invoke("check_auth_result") == {"ok": True, "value": None}
    refused_builtin = app.js_async("""
        const reply = new Promise((resolve) => document.addEventListener('vantrel-bridge-reply',
            (event) => resolve(JSON.parse(event.detail)), { once: true }));
        document.dispatchEvent(new CustomEvent('vantrel-bridge-call', {
            detail: JSON.stringify({ id: 9, command: 'window:start_dragging', args: {} }) }));
        return await reply;
    """)["value"]
    assert refused_builtin == {"id": 9, "ok": False, "error": "Command window:start_dragging not allowed by ACL"}
