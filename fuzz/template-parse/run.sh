#!/usr/bin/env bash
# Seeds the corpus from the parser's case files and fuzzes for the given seconds. Inputs
# may grow to 1 MiB, so that operator chains of 100,000 terms and calls nested around
# long arrays are reached.
#   bash fuzz/template-parse/run.sh BUILD_DIR SECONDS
set -euo pipefail
build_dir=${1:-build/fuzz}
seconds=${2:-300}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
corpus="$build_dir/corpus/template-parse"
mkdir -p "$corpus" "$build_dir/artifacts/template-parse"
python3 "$here/seed_corpus.py" "$root/template-engine/testdata" "$corpus"
"$build_dir/fuzz/template-parse/template_parse_fuzz" "$corpus" \
  -dict="$here/template.dict" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
  -max_len=1048576 -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/template-parse/"
