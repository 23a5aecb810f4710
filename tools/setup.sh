#!/usr/bin/env bash
# Installs every Debian package the project builds, runs and tests with.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config git lld
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # sanitizer and fuzzer runtimes (clang's libFuzzer)
  clang libclang-rt-14-dev
  # libraries
  qtbase5-dev libtinyxml2-dev libjpeg62-turbo-dev libsqlite3-dev libfaad-dev
  libavcodec-dev libavutil-dev libswscale-dev libasound2-dev
  # oracles and test helpers
  python3 ffmpeg x265 sqlite3 libxml2-utils xvfb xauth libjpeg-turbo-progs
)

# One query for all (a query for each took one to five processor-seconds
# for every run of the test script, and CI runs it three times).
installed=$'\n'$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)$'\n'
missing=()
for p in "${PACKAGES[@]}"; do
  if [[ $installed != *$'\n'"$p install ok installed"$'\n'* ]]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
