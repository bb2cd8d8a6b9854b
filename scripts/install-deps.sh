#!/usr/bin/env bash
# Installs the Debian packages the build needs; with "test" also the servers the test
# suites start on loopback. Idempotent: installed packages are skipped and the package
# lists are refreshed only when something must be installed.
set -euo pipefail

build_pkgs=(
  build-essential cmake pkg-config
  libboost1.81-dev libboost-url1.81-dev libsoci-dev libsqlite3-dev libpq-dev libmariadb-dev
  libgit2-dev libssh2-1-dev libmozjs-102-dev libvips-dev libcmark-gfm-dev
  libcmark-gfm-extensions-dev libicu-dev libpcre2-dev libhowardhinnant-date-dev tzdata
  libspdlog-dev libfmt-dev nlohmann-json3-dev libtomlplusplus-dev libyaml-cpp-dev libinih-dev
  libcli11-dev libcurl4-openssl-dev libssl-dev libnghttp2-dev libjs-katex fonts-katex node-prismjs
  libgtest-dev libgmock-dev libbenchmark-dev
)
test_pkgs=(postgresql mariadb-server openssh-server git wrk nghttp2-client curl python3-jinja2)

want=("${build_pkgs[@]}")
if [ "${1:-run}" = "test" ]; then
  want+=("${test_pkgs[@]}")
  # The front end's browser tests drive Debian's chromium (never a downloaded one).
  command -v chromium >/dev/null || want+=(chromium)
fi
# The front end (frontend/) builds with Node.js and npm; machines that have them from
# elsewhere keep theirs.
command -v node >/dev/null || want+=(nodejs)
command -v npm >/dev/null || want+=(npm)

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
