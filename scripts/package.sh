#!/usr/bin/env bash
# Builds the Debian packages of rux-dali for amd64, arm64 and armhf into dist/:
# scripts/package.sh [ARCH...]   (all three when none is given)
# Installs the cross tool chains and the target architectures' -dev packages
# on first use. The version comes from scripts/package-version.sh; the last
# commit's moment (SOURCE_DATE_EPOCH) dates the files and the banner, so two
# builds of one commit are the same to the byte.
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

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
build_time=$(date -u -d "@$SOURCE_DATE_EPOCH" --iso-8601=seconds)
version=$(scripts/package-version.sh)
mkdir -p dist
bytes() { echo "$(stat -c %s "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta') bytes"; }
table=("| architecture | \`rux-dali\` stripped | \`.deb\` |" "|---|---|---|")
for arch in "${arches[@]}"; do
  dir=build-pkg-$arch
  options=(-DCMAKE_BUILD_TYPE=Release -DRUX_TESTS=OFF -DRUX_BUILD_TIME="$build_time" -DRUX_PACKAGE_VERSION="$version")
  if [ "$arch" != "$native" ]; then
    options+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/${triplet[$arch]}.cmake")
  fi
  echo "== $arch $version"
  cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
  cmake --build "$dir"
  rm -f "$dir"/rux-dali_*.deb
  (cd "$dir" && cpack -G DEB >/dev/null)
  deb=dist/rux-dali_${version}_$arch.deb
  cp "$dir/rux-dali_${version}_$arch.deb" "$deb"
  # The files that ship, for the smoke test under qemu and the sizes.
  rm -rf "$dir/shipped"
  dpkg-deb -x "$deb" "$dir/shipped"
  table+=("| $arch | $(bytes "$dir/shipped/usr/bin/rux-dali") | $(bytes "$deb") |")
done
echo
echo "Stripped \`rux-dali\` (Release, GCC 12, version $version) and the package holding it with the simulator:"
echo
printf '%s\n' "${table[@]}"
