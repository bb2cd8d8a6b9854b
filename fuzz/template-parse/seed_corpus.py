#!/usr/bin/env python3
"""Writes the template of every case in the parser's *.cases files as a corpus file, and
a few large hostile shapes (long operator chains, calls nested around a long array) for
the fuzzer to grow and cut."""
import hashlib
import pathlib
import sys


def templates(path):
    lines = path.read_text(encoding="utf-8").split("\n")
    current, escaped, in_template = [], False, False
    for line in lines:
        if line.startswith("=== "):
            current, escaped, in_template = [], line.endswith(" [escaped]"), True
        elif in_template and line.startswith("--- "):
            text = "\n".join(current)
            if escaped:
                text = (text.replace("\\\\", "\0").replace("\\n", "\n")
                        .replace("\\r", "\r").replace("\\t", "\t").replace("\0", "\\"))
            yield text
            in_template = False
        elif in_template:
            current.append(line)


def hostile_shapes():
    yield "{{ " + " + ".join(["1"] * 100000) + " }}"
    yield "{% if " + " or ".join(f"x == {i}" for i in range(20000)) + " %}y{% endif %}"
    yield "{{ " + " and ".join(["not a"] * 50000) + " }}"
    yield "{{ " + "f(" * 60 + "[" + ",".join(["1"] * 50000) + "]" + ")" * 60 + " }}"
    yield "{{ x }}" * 100000


def main():
    source, target = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    target.mkdir(parents=True, exist_ok=True)
    count = 0
    for cases in sorted(source.glob("*.cases")):
        for text in templates(cases):
            data = text.encode("utf-8")
            (target / hashlib.sha1(data).hexdigest()).write_bytes(data)
            count += 1
    for text in hostile_shapes():
        data = text.encode("utf-8")
        (target / hashlib.sha1(data).hexdigest()).write_bytes(data)
        count += 1
    print(f"seeded {count} templates into {target}")


if __name__ == "__main__":
    main()
