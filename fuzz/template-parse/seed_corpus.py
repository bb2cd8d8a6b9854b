#!/usr/bin/env python3
"""Writes the template of every case in the parser's *.cases files as a corpus file."""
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


def main():
    source, target = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    target.mkdir(parents=True, exist_ok=True)
    count = 0
    for cases in sorted(source.glob("*.cases")):
        for text in templates(cases):
            data = text.encode("utf-8")
            (target / hashlib.sha1(data).hexdigest()).write_bytes(data)
            count += 1
    print(f"seeded {count} templates into {target}")


if __name__ == "__main__":
    main()
