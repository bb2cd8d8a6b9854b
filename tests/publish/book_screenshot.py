#!/usr/bin/env python3
"""Renders a shared book page of the real server in headless Chromium and checks it.

Starts the built note-app on a loopback port with a temporary home, writes a book of
three navigation levels whose third-level page holds a formula, an uploaded image and a
code block, shares it, then loads that page of its view in headless Chromium twice: once for the DOM
after the page's scripts ran (KaTeX typeset, tree nested three deep, the image loaded
from the server) and once for a screenshot, which is kept in the output folder.

Usage: book_screenshot.py <note-app> <output folder> [chromium]
"""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

TIMEOUT_S = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def png(width, height):
    """A small RGB image: red left half, blue right half."""
    def chunk(kind, data):
        out = struct.pack(">I", len(data)) + kind + data
        return out + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + (b"\xd0\x30\x30" * (width // 2)) + (b"\x30\x30\xd0" * (width - width // 2))
    raw = row * height
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Server:
    def __init__(self, binary, home):
        self.port = free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        conf = os.path.join(home, "conf")
        os.makedirs(conf)
        with open(os.path.join(conf, "assets.toml"), "w") as f:
            f.write('assets_prefix = "/static/be/"\n')
        env = {"PATH": os.environ.get("PATH", ""), "HOME": home, "KIVORA_CONF_DIR": conf,
               "KIVORA_LISTEN": "127.0.0.1:%d" % self.port}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        self.log = open(os.path.join(home, "server.log"), "wb")
        self.proc = subprocess.Popen([binary, "httpd"], env=env, cwd=home, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        deadline = time.time() + TIMEOUT_S
        while time.time() < deadline:
            try:
                with urllib.request.urlopen(self.base + "/state/ping", timeout=2) as r:
                    if r.read() == b"PONG":
                        return
            except OSError:
                time.sleep(0.1)
        raise SystemExit("the server did not start")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()

    def call(self, method, path, body=None, token=None, headers=None, raw=None):
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        req = urllib.request.Request(self.base + path, data=data, method=method)
        if body is not None:
            req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", "Bearer " + token)
        for k, v in (headers or {}).items():
            req.add_header(k, v)
        with urllib.request.urlopen(req, timeout=TIMEOUT_S) as r:
            return json.loads(r.read())


def ok(reply):
    if reply.get("code") != "ok":
        raise SystemExit("request failed: %s" % reply)
    return reply.get("body")


def make_book(server):
    token = ok(server.call("POST", "/api/user/client/anonymous"))["token"]
    zone = ok(server.call("GET", "/api/zone/list", token=token))["zones"][0]["id"]
    api = "/api/" + zone

    upload = ok(server.call("POST", api + "/file/upload/token", token=token))
    boundary = "kivoraShotBoundary"
    parts = []
    for name, value in (("key", upload["key"]), ("token", upload["token"])):
        parts.append(('--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n'
                      % (boundary, name, value)).encode())
    parts.append(('--%s\r\nContent-Disposition: form-data; name="file"; filename="pic.png"\r\n'
                  'Content-Type: image/png\r\n\r\n' % boundary).encode() + png(240, 120) + b"\r\n")
    parts.append(("--%s--\r\n" % boundary).encode())
    stored = ok(server.call("POST", api + "/storage/local/upload", raw=b"".join(parts),
                            headers={"Content-Type": "multipart/form-data; boundary=" + boundary}))

    def text(t):
        return {"type": "text", "text": t}

    pages = {
        "ShotPageA0000001": ("Getting started", [{"type": "paragraph", "content": [text("alpha")]}]),
        "ShotPageB0000001": ("Second level", [{"type": "paragraph", "content": [text("beta")]}]),
        "ShotPageC0000001": ("Third level", [
            {"type": "heading", "attrs": {"level": 2}, "content": [text("A formula")]},
            {"type": "kivora-katex", "attrs": {"expr": r"e^{i\pi} + 1 = 0"}},
            {"type": "paragraph", "content": [text("An image uploaded to this server:")]},
            {"type": "kivora-image", "attrs": {"storekey": stored["store_key"]}},
            {"type": "code_block", "attrs": {"language": "cpp"},
             "content": [text("int main() {\n  return 0;\n}")]},
        ]),
        "ShotPageD0000001": ("Appendix", [{"type": "paragraph", "content": [text("delta")]}]),
    }
    for note_id, (title, blocks) in pages.items():
        items = [{"id": "%sb%d" % (note_id, i), "create_at": 1, "category": "kivx", "data": b}
                 for i, b in enumerate(blocks)]
        ok(server.call("POST", api + "/note/block/post", {"items": items}, token))
        body = [{"bid": item["id"] + "@1", "indent": 0} for item in items]
        doc = {"id": note_id, "create_at": 1, "title": title, "category": "kivx",
               "data": {"ver": 1, "body": body}}
        ok(server.call("POST", api + "/note/post", {"items": [doc]}, token))
    toc = [{"id": "ShotPageA0000001", "title": "Getting started", "children": [
               {"id": "ShotPageB0000001", "title": "Second level", "children": [
                   {"id": "ShotPageC0000001", "title": "Third level"}]}]},
           {"id": "ShotPageD0000001", "title": "Appendix"}]
    book = ok(server.call("POST", api + "/publish/add", {"title": "Screenshot book", "toc": toc},
                          token))["id"]
    ok(server.call("POST", api + "/publish/update?id=" + book, {"state": "read"}, token))
    return ok(server.call("GET", api + "/publish/state/get?id=" + book, token=token))["view_url"]


# The page shown: the third level of the tree, whose ancestors the page opens.
PAGE = "ShotPageC0000001.html"


def chromium_args(chromium, profile):
    args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--hide-scrollbars", "--user-data-dir=" + profile, "--window-size=1280,900",
            "--virtual-time-budget=5000"]
    # Chromium will not start as root without it; it turns its sandbox off.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        args.append("--no-sandbox")
    return args


# The DOM after the page's scripts ran: what the screenshot must show.
DOM_CHECKS = [
    ('class="katex', "the formula typeset by KaTeX"),
    ("Screenshot book", "the book title"),
    ("Third level", "the third navigation level"),
    ("<pre", "the code block"),
    ("storage/local/file/", "the image's URL on this server"),
    ('kv-pager-prev" href="ShotPageB0000001.html"', "the previous page link"),
    ('kv-pager-next" href="ShotPageD0000001.html"', "the next page link"),
]


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    binary, out_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
    chromium = sys.argv[3] if len(sys.argv) > 3 else shutil.which("chromium")
    if not chromium:
        raise SystemExit("chromium not found")
    os.makedirs(out_dir, exist_ok=True)
    home = tempfile.mkdtemp(prefix="kivora-shot-")
    server = None
    try:
        server = Server(binary, home)
        url = make_book(server)
        if not url.endswith("/"):
            raise SystemExit("view_url lacks its trailing slash: " + url)
        dom = subprocess.run(chromium_args(chromium, os.path.join(home, "p1")) + ["--dump-dom", url + PAGE],
                             capture_output=True, timeout=TIMEOUT_S, check=True).stdout.decode()
        with open(os.path.join(out_dir, "book.html"), "w") as f:
            f.write(dom)
        missing = [what for needle, what in DOM_CHECKS if needle not in dom]
        if dom.count('class="kv-tree-children"') < 2:
            missing.append("two nested child lists (three levels)")
        # Served to the browser: the image and the page's own style sheet.
        with urllib.request.urlopen(url + PAGE, timeout=TIMEOUT_S) as r:
            page = r.read().decode()
        if "/static/be/assets/css/" not in page:
            missing.append("the style sheet under the asset prefix")
        shot = os.path.join(out_dir, "book.png")
        if os.path.exists(shot):
            os.remove(shot)
        subprocess.run(chromium_args(chromium, os.path.join(home, "p2")) + ["--screenshot=" + shot, url + PAGE],
                       capture_output=True, timeout=TIMEOUT_S, check=True)
        with open(shot, "rb") as f:
            head = f.read(24)
        if head[:8] != b"\x89PNG\r\n\x1a\n":
            missing.append("a PNG screenshot")
        else:
            width, height = struct.unpack(">II", head[16:24])
            if (width, height) != (1280, 900):
                missing.append("a 1280x900 screenshot (got %dx%d)" % (width, height))
            # A blank page compresses to a few kilobytes; the rendered book does not.
            if os.path.getsize(shot) < 20000:
                missing.append("a screenshot with content (%d bytes)" % os.path.getsize(shot))
        if missing:
            raise SystemExit("the rendered book lacks: " + "; ".join(missing))
        print("book page rendered: " + shot)
    finally:
        if server:
            server.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
