#!/usr/bin/env bash
# Installs what building and testing Tarsik needs on Debian 12, when it is missing; given package
# names, installs those instead (the Windows scripts' own needs).
set -euo pipefail

packages=("$@")
[ $# -ne 0 ] || packages=(
    g++ cmake ninja-build pkg-config ccache
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libcli11-dev nlohmann-json3-dev libssl-dev libcapstone-dev
    parallel
    openssl osslsigncode
    clang libclang-rt-14-dev
    fonts-dejavu-core fonts-liberation
    dpkg-dev file desktop-file-utils lintian
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update </dev/null
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" \
    </dev/null
