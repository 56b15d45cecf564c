#!/usr/bin/env bash
# Prints the package version of this checkout, from git describe: the
# project's version on its release tag (1.7.0 on v1.7.0), else
# 1.7.0~gitN.HASH on the way to it, N commits after the last release tag
# (after the first commit when no tag is reachable), or 1.7.0+gitN.HASH past
# its own tag before the project's version moves on. A shallow clone without
# tags cannot count its commits: N is 0 there, so such a build never outranks
# a counted one.
set -euo pipefail
cd "$(dirname "$0")/.."
base=$(sed -nE 's/^project\(rux_dali VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[ -n "$base" ] || { echo "в CMakeLists.txt нет версии проекта" >&2; exit 1; }
hash=$(git rev-parse --short=8 HEAD 2>/dev/null) || { echo "$base"; exit 0; }
if described=$(git describe --tags --match 'v[0-9]*' --long 2>/dev/null); then
  tag=${described%-*-g*}
  count=${described%-g*}
  count=${count##*-}
  if [ "$tag" = "v$base" ]; then
    if [ "$count" = 0 ]; then echo "$base"; else echo "$base+git$count.$hash"; fi
    exit 0
  fi
elif [ "$(git rev-parse --is-shallow-repository)" = true ]; then
  echo "неполный клон без меток: число коммитов неизвестно (git fetch --unshallow --tags)" >&2
  count=0
else
  count=$(git rev-list --count HEAD)
fi
echo "$base~git$count.$hash"
