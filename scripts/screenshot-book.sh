#!/usr/bin/env bash
# Renders the sample book page (tests/templates/sample-book.json: a navigation tree of
# three levels, formulas, an image and a code block) with the compiled-in templates and
# published-page assets into a folder, and photographs it with headless Chromium at a
# wide and a narrow window size. Installs Debian's chromium when it is missing. Not run
# in CI: look at the pictures.
#
#   scripts/screenshot-book.sh [build_dir] [out_prefix]
#
# writes <out_prefix>-wide.png (1280x900) and <out_prefix>-narrow.png (420x900); the
# default prefix is /tmp/kivora-book.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/debug}
out=${2:-/tmp/kivora-book}

if ! command -v chromium >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends chromium fonts-noto-cjk >/dev/null
fi

cmake --build "$build" --target render-book >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tests/templates/render-book" "$root/tests/templates/sample-book.json" "$work/site"
cp "$root/tests/templates/sample-image.svg" "$work/site/"

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars
       --virtual-time-budget=3000)
if [ "$(id -u)" -eq 0 ]; then flags+=(--no-sandbox); fi

shoot() {
  local size=$1 file=$2
  chromium "${flags[@]}" --user-data-dir="$work/profile-$size" --window-size="$size" \
    --screenshot="$file" "file://$work/site/index.html" >/dev/null 2>&1
  echo "$file"
}
shoot 1280,900 "$out-wide.png"
shoot 420,900 "$out-narrow.png"
