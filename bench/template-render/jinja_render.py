"""Renders the benchmark page with Jinja2, in rounds on request.

Reads the templates from FOLDER/jinja and the context from FOLDER/context.json, writes
the page to FOLDER/jinja-output.html, prints "ready", then for each line "round SECONDS"
on standard input renders for that long and prints the seconds per render and the
number of renders. Ends at the end of its input."""

import json
import pathlib
import sys
import time

import jinja2


def main():
    folder = pathlib.Path(sys.argv[1])
    env = jinja2.Environment(
        loader=jinja2.FileSystemLoader(str(folder / "jinja")),
        autoescape=jinja2.select_autoescape(["html", "htm", "xml"]),
    )
    context = json.loads((folder / "context.json").read_text(encoding="utf-8"))
    template = env.get_template("page.html")  # compiled once, as a server would
    output = template.render(**context)
    (folder / "jinja-output.html").write_text(output, encoding="utf-8")
    print("ready", flush=True)
    for line in sys.stdin:
        seconds = float(line.split()[1])
        runs = 0
        start = time.perf_counter()
        while True:
            template.render(**context)
            runs += 1
            elapsed = time.perf_counter() - start
            if elapsed >= seconds:
                break
        print(f"{elapsed / runs:.9f} {runs}", flush=True)


main()
