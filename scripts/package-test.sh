#!/usr/bin/env bash
# Installs the amd64 package built by scripts/package.sh on this machine and
# checks it as an installer would: the files where they belong, the systemd
# unit, the service user writing its settings, a reinstall (an upgrade to the
# same version) and a removal keeping the settings, a purge leaving nothing.
# Needs root; refuses to run where rux-dali is already installed.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(ls dist/rux-dali_*_amd64.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { echo "нет пакета: сначала scripts/package.sh amd64" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "нужны права root" >&2; exit 2; }
if dpkg-query -W -f='${Status}' rux-dali 2>/dev/null | grep -q installed; then
  echo "rux-dali уже установлен здесь; проверка пакета не трогает чужую установку" >&2
  exit 2
fi

fail() { echo "ОШИБКА: $*" >&2; exit 1; }
check() { local what=$1; shift; "$@" || fail "$what"; echo "ok: $what"; }

sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  dpkg -P rux-dali >/dev/null 2>&1 || true
}
trap cleanup EXIT

# Runs the installed service as its unit does, as its own user, until it has
# connected to a simulator on loopback and saved its settings.
run_service_once() {
  /usr/bin/rux-dali-sim -listen 127.0.0.1:0 -control 127.0.0.1:0 >"$tmp/sim.out" 2>&1 &
  sim=$!
  local addr=
  for _ in $(seq 100); do
    addr=$(grep -oE 'контроллер 127\.0\.0\.1:[0-9]+' "$tmp/sim.out" | grep -oE '127\.0\.0\.1:[0-9]+' || true)
    [ -n "$addr" ] && break
    sleep 0.1
  done
  [ -n "$addr" ] || fail "симулятор не запустился"
  runuser -u rux-dali -- /usr/bin/rux-dali -config /etc/rux-dali/config.json -listen 127.0.0.1:0 \
    -controller "$addr" >"$tmp/service.out" 2>&1 &
  local service=$!
  for _ in $(seq 100); do
    grep -q "$addr" /etc/rux-dali/config.json 2>/dev/null && break
    sleep 0.1
  done
  kill "$service" "$sim"
  wait "$service" "$sim" 2>/dev/null || true
  sim=
}

tmp=$(mktemp -d)
trap 'cleanup; rm -rf "$tmp"' EXIT

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' >"$tmp/files"

check "установка" dpkg -i "$deb"
check "файлы на местах" test -x /usr/bin/rux-dali -a -x /usr/bin/rux-dali-sim \
  -a -f /lib/systemd/system/rux-dali.service -a -f /usr/share/doc/rux-dali/README.md \
  -a -f /usr/share/doc/rux-dali/nginx-rux-dali.conf
check "баннер со сборкой" bash -c '/usr/bin/rux-dali -version | grep -q "сборка от"'
check "пользователь службы" getent passwd rux-dali
check "каталог настроек принадлежит службе" test "$(stat -c %U:%a /etc/rux-dali)" = rux-dali:750
check "юнит systemd" systemd-analyze verify /lib/systemd/system/rux-dali.service

run_service_once
check "служба записала настройки" grep -q '"auto_connect": true' /etc/rux-dali/config.json
cp /etc/rux-dali/config.json "$tmp/config.before"

check "переустановка (обновление)" dpkg -i "$deb"
check "настройки пережили обновление" cmp -s /etc/rux-dali/config.json "$tmp/config.before"

check "удаление" dpkg -r rux-dali
check "программа удалена" test ! -e /usr/bin/rux-dali -a ! -e /lib/systemd/system/rux-dali.service
check "настройки пережили удаление" cmp -s /etc/rux-dali/config.json "$tmp/config.before"

check "полное удаление" dpkg -P rux-dali
check "настроек не осталось" test ! -e /etc/rux-dali
left=$(while read -r f; do [ -e "$f" ] && echo "$f"; done <"$tmp/files" || true)
check "файлов пакета не осталось" test -z "$left"
check "dpkg пакета не знает" bash -c '! dpkg-query -W rux-dali >/dev/null 2>&1 || dpkg-query -W -f="\${Status}" rux-dali | grep -q not-installed'
echo "Пакет в порядке: $deb"
