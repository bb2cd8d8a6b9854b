#!/usr/bin/env bash
# Fuzzes the request readers (or those named: json_body multipart block_render book_nav)
# side by side, one process each, for the given seconds, starting from the seeds.
#   bash fuzz/server-inputs/run.sh BUILD_DIR SECONDS [TARGET...]
set -euo pipefail
build_dir=${1:-build/fuzz}
seconds=${2:-600}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(json_body multipart block_render book_nav)
here=$(cd "$(dirname "$0")" && pwd)
pids=()
for target in "${targets[@]}"; do
  corpus="$build_dir/corpus/$target"
  artifacts="$build_dir/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  cp -n "$here/seeds/$target/"* "$corpus/"
  dict=$here/dicts/json.dict
  [ "$target" != multipart ] || dict=$here/dicts/multipart.dict
  # Bodies up to 64 KiB reach every nesting bound (128 levels) many times over.
  "$build_dir/fuzz/server-inputs/${target}_fuzz" "$corpus" -dict="$dict" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts" >"$build_dir/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "${targets[$i]}: finding, see $build_dir/${targets[$i]}.log" >&2
    status=1
  fi
done
for target in "${targets[@]}"; do
  echo "== $target"
  grep -E "^#[0-9]+.*(DONE|INITED)|stat::" "$build_dir/$target.log" | tail -8 || true
done
exit $status
