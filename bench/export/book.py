"""Writes a generated book through the API and times its Html export (bench/export/run.sh)."""
import json
import os
import struct
import sys
import time
import urllib.request
import zlib

base, doc_dir = sys.argv[1], sys.argv[2]
notes, blocks, runs = (int(os.environ[k]) for k in ("NOTES", "BLOCKS", "RUNS"))


def call(path, body=None, token=None, content_type="application/json", timeout=60):
    data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method="POST" if data is not None else "GET")
    if data is not None:
        req.add_header("Content-Type", content_type)
    if token:
        req.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(req, timeout=timeout) as res:
        reply = json.loads(res.read())
    if reply.get("code") != "ok":
        sys.exit(f"{path} answers {json.dumps(reply)[:300]}")
    return reply.get("body")


def png(w, h):
    raw = b"".join(b"\0" + b"\x80\x80\x80" * w for _ in range(h))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


token = call("/api/user/client/anonymous", b"")["token"]
zone = call("/api/zone/list", token=token)["zones"][0]["id"]
api = f"/api/{zone}"

def upload(w, h):
    up = call(api + "/file/upload/token", b"", token)
    boundary = "kivBenchBoundary"
    form = b""
    for name, value in (("key", up["key"]), ("token", up["token"])):
        form += f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'.encode()
    form += (f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="p.png"\r\n'
             "Content-Type: image/png\r\n\r\n").encode() + png(w, h) + f"\r\n--{boundary}--\r\n".encode()
    return call(api + "/storage/local/upload", form, token,
                f"multipart/form-data; boundary={boundary}")["store_key"]


# One image of its own in every tenth note.
keys = [upload(640, 480 + n % 7) for n in range(notes // 10)]

ids = [f"BenchExp{n:08d}" for n in range(notes)]
started = time.monotonic()
for start in range(0, notes, 20):
    items, docs = [], []
    for n in range(start, min(start + 20, notes)):
        body = []
        for b in range(blocks):
            bid = f"{ids[n]}b{b}"
            data = {"type": "paragraph", "content": [{"type": "text", "text": f"Paragraph {b} of note {n}, with a few words & <marks>."}]}
            if b == 0 and n % 10 == 0:
                data = {"type": "kivora-image", "attrs": {"storekey": keys[n // 10], "rw": 640, "rh": 480}}
            items.append({"id": bid, "create_at": 1, "category": "kivx", "data": data})
            body.append({"bid": bid + "@1", "indent": 0})
        docs.append({"id": ids[n], "create_at": 1, "title": f"Note {n}", "category": "kivx",
                     "data": {"ver": 1, "body": body}})
    call(api + "/note/block/post", {"items": items}, token)
    call(api + "/note/post", {"items": docs}, token)

# A 3-level tree: 10 chapters of 10 sections of the remaining notes.
def entry(n, children=()):
    return {"id": ids[n], "title": f"Note {n}", "children": list(children)}
per_chapter = notes // 10
toc = []
for c in range(10):
    first = c * per_chapter
    rest = list(range(first + 1, min(first + per_chapter, notes)))
    sections = []
    for s in range(0, len(rest), 10):
        group = rest[s:s + 10]
        sections.append(entry(group[0], [entry(n) for n in group[1:]]))
    toc.append(entry(first, sections))
book = call(api + "/publish/add", {"title": "Bench book", "toc": toc}, token)["id"]
print(f"== book of {notes} notes, {blocks} blocks a note, {notes // 10} images, written in "
      f"{time.monotonic() - started:.1f} s")

times = []
for _ in range(runs):
    t = time.monotonic()
    out = call(api + "/publish/export", {"id": book, "format": "Html"}, token, timeout=600)
    times.append(time.monotonic() - t)
    pages = [f for f in os.listdir(out["save_dir"]) if f.endswith(".html")]
    if len(pages) != notes:
        sys.exit(f"{len(pages)} pages written, not {notes}")
    imgs = [f for f in os.listdir(os.path.join(out["save_dir"], "assets", "img")) if f.endswith(".png")]
    if len(imgs) != len(keys):
        sys.exit(f"{len(imgs)} images written, not {len(keys)}: {sorted(imgs)[:12]}")
    time.sleep(1.1)  # the next export gets a folder of its own
print("== Html export: " + ", ".join(f"{t:.2f} s" for t in times) +
      f"; best {min(times):.2f} s (goal under 2 s on 8 cores)")
