"""Renders the benchmark pages with Jinja2, in rounds on request.

Reads the templates from FOLDER/jinja and, for each page N, the context from
FOLDER/context-N.json; writes each page to FOLDER/jinja-output-N.html and prints
"ready". Then answers each line of standard input:
  "render N SECONDS": renders page N for that long;
  "parse NAME SECONDS": parses the template file NAME (no compiling) for that long;
printing the seconds per run and the number of runs. Ends at the end of its input."""

import json
import pathlib
import sys
import time

import jinja2


def timed(seconds, run):
    runs = 0
    start = time.perf_counter()
    while True:
        run()
        runs += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return elapsed / runs, runs


def main():
    folder = pathlib.Path(sys.argv[1])
    pages = int(sys.argv[2])
    env = jinja2.Environment(
        loader=jinja2.FileSystemLoader(str(folder / "jinja")),
        autoescape=jinja2.select_autoescape(["html", "htm", "xml"]),
    )
    template = env.get_template("page.html")  # compiled once, as a server would
    contexts = []
    for n in range(pages):
        text = (folder / f"context-{n}.json").read_text(encoding="utf-8")
        contexts.append(json.loads(text))
        output = template.render(**contexts[n])
        (folder / f"jinja-output-{n}.html").write_text(output, encoding="utf-8")
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if words[0] == "render":
            context = contexts[int(words[1])]
            per_run, runs = timed(float(words[2]), lambda: template.render(**context))
        else:
            source = (folder / "jinja" / words[1]).read_text(encoding="utf-8")
            per_run, runs = timed(float(words[2]), lambda: env.parse(source))
        print(f"{per_run:.9f} {runs}", flush=True)


main()
