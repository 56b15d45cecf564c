#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test RUX DALI.
# Idempotent: quick when everything is present.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config esbuild libfmt-dev nlohmann-json3-dev libcpp-httplib-dev zlib1g-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev curl wrk chromium clang-19 libclang-rt-19-dev lld clang-format-19 clang-tidy-19
  nginx openssl poppler-utils)
# The package test boots the package under systemd: it needs root, so its
# tools come only where it can run; so do qemu for the arm64 smoke test and
# strace for the measure of the system calls.
if [ "$(id -u)" -eq 0 ]; then
  packages+=(debootstrap systemd-container lintian devscripts qemu-user-static strace)
fi
# Node from Debian unless the machine already has one (a node that bundles npm
# conflicts with Debian's separate npm package).
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Устанавливаю: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser tests' driver, exactly as locked; never a browser of its own.
e2e=tests/e2e
cd "$(dirname "$0")/.."
if ! cmp -s "$e2e/package-lock.json" "$e2e/node_modules/.installed-lock.json"; then
  (cd "$e2e" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  cp "$e2e/package-lock.json" "$e2e/node_modules/.installed-lock.json"
fi
