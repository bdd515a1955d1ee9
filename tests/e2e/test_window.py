"""The window a user sees at start, and the pages it is served."""
import hashlib
import subprocess

from conftest import APP_ORIGIN, ROOT, SERVICE_PORT, wait_for, x_geometry, x_windows


def test_window_opens_titled_centred_at_its_minimum_size(app):
    window = wait_for(lambda: x_windows(app.env), what="the Vantrel window")[0]
    x, y, width, height = wait_for(lambda: g if (g := x_geometry(app.env, window))[2] == 1280 else None,
                                   what="the window's size")
    assert (width, height) == (1280, 660)
    # Centred on the 1920 x 1080 screen; the title bar pushes it down a little.
    assert abs(x + width / 2 - 960) <= 8
    assert abs(y + height / 2 - 540) <= 40
    assert app.url == f"{APP_ORIGIN}/index.html"

    subprocess.run(["xdotool", "windowsize", str(window), "700", "400"], env=app.env, check=True)
    subprocess.run(["xdotool", "sync"], env=app.env, timeout=2, check=False)
    _, _, width, height = x_geometry(app.env, window)
    assert width >= 1280 and height >= 660

    subprocess.run(["xdotool", "windowsize", str(window), "1400", "720"], env=app.env, check=True)
    wait_for(lambda: x_geometry(app.env, window)[2:] == (1400, 720), what="the window to grow")


def test_app_pages_have_the_bridge(app):
    assert app.js("return typeof window.appBridge.invoke") == "function"
    assert app.js_async("return await window.appBridge.isFullscreen();") == {"ok": True, "value": False}
    unknown = app.invoke("no_such_command")
    assert unknown["ok"] is False and "no_such_command" in unknown["error"]


def fetch_in_window(app, path):
    return app.js_async(
        """
        const reply = await fetch(args[0]);
        const bytes = new Uint8Array(await reply.arrayBuffer());
        const digest = await crypto.subtle.digest('SHA-256', bytes);
        return { type: reply.headers.get('Content-Type'), size: bytes.length,
                 sha: Array.from(new Uint8Array(digest)).map((b) => b.toString(16).padStart(2, '0')).join('') };
        """,
        path,
    )["value"]


def file_digest(relative):
    data = (ROOT / "src" / relative).read_bytes()
    return len(data), hashlib.sha256(data).hexdigest()


def test_window_is_served_the_pages_folder_byte_for_byte(app):
    cases = [
        ("/assets/rocket.gif", "assets/rocket.gif", "image/gif"),
        ("/assets/firsttagbg.jpg", "assets/firsttagbg.jpg", "image/jpeg"),
        ("/font/Login/New/OrangeAvenueDEMO%2DRegular.otf", "font/Login/New/OrangeAvenueDEMO-Regular.otf", "font/otf"),
        ("/styles.css", "styles.css", "text/css"),
        ("/home", "home.html", "text/html"),
        ("/", "index.html", "text/html"),
        ("/font/", "index.html", "text/html"),
        ("/font/Login/KgNoRegretsSketch-5rKZ.ttf", "index.html", "text/html"),
    ]
    for path, relative, content_type in cases:
        served = fetch_in_window(app, path)
        size, sha = file_digest(relative)
        assert (served["type"], served["size"], served["sha"]) == (content_type, size, sha), path


def test_the_page_module_carries_the_service_origin(app):
    served = app.js_async("return await (await fetch('/auth.js')).text();")["value"]
    assert f"http://127.0.0.1:{SERVICE_PORT}" in served
    assert "@VANTREL_SERVICE_ORIGIN@" not in served
    assert fetch_in_window(app, "/auth.js")["type"] == "text/javascript"
