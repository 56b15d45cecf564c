#!/usr/bin/env bash
# Builds the Debian packages of rux-dali for amd64, arm64 and armhf into dist/:
# scripts/package.sh [ARCH...]   (all three when none is given)
# Installs the cross tool chains and the target architectures' -dev packages
# on first use. The banner of each binary shows this build's moment.
set -euo pipefail
cd "$(dirname "$0")/.."

arches=("$@")
((${#arches[@]})) || arches=(amd64 arm64 armhf)

declare -A triplet=([amd64]=x86_64-linux-gnu [arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf)
native=$(dpkg --print-architecture)

packages=(cmake ninja-build esbuild dpkg-dev file nlohmann-json3-dev)
for arch in "${arches[@]}"; do
  [ -n "${triplet[$arch]:-}" ] || { echo "неизвестная архитектура: $arch" >&2; exit 2; }
  if [ "$arch" = "$native" ]; then
    packages+=(g++ libfmt-dev libcpp-httplib-dev zlib1g-dev libsodium-dev)
  else
    packages+=("g++-${triplet[$arch]}" "libfmt-dev:$arch" "libcpp-httplib-dev:$arch" "zlib1g-dev:$arch" "libsodium-dev:$arch")
  fi
done

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  for arch in "${arches[@]}"; do
    [ "$arch" = "$native" ] || dpkg --print-foreign-architectures | grep -qx "$arch" ||
      "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
  done
  echo "Устанавливаю: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build_time=$(date --iso-8601=seconds)
mkdir -p dist
for arch in "${arches[@]}"; do
  dir=build-pkg-$arch
  options=(-DCMAKE_BUILD_TYPE=Release -DRUX_TESTS=OFF -DRUX_BUILD_TIME="$build_time")
  if [ "$arch" != "$native" ]; then
    options+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/${triplet[$arch]}.cmake")
  fi
  echo "== $arch"
  cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
  cmake --build "$dir"
  (cd "$dir" && cpack -G DEB >/dev/null)
  cp "$dir"/rux-dali_*_"$arch".deb dist/
  "${triplet[$arch]}-strip" -o "$dir/rux-dali.stripped" "$dir/rux-dali"
  echo "$(ls dist/rux-dali_*_"$arch".deb): rux-dali stripped $(stat -c %s "$dir/rux-dali.stripped") bytes"
done
