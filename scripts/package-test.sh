#!/usr/bin/env bash
# Installs the amd64 package the way a user does, in a Debian 12 system booted
# under systemd-nspawn with a private network, and checks the service through
# its unit: the page on loopback, the simulator from the package, a lamp named
# and still named after a restart, no kill and no restart by systemd, a clean
# stop, an upgrade, a removal keeping the settings, a purge taking them; then
# lintian and hardening-check on the package itself.
#   scripts/package-test.sh [DEB]   (default: the newest dist/rux-dali_*_amd64.deb)
# The Debian root is made once with debootstrap from this machine's apt
# sources and kept under build/package-test/; each run boots a copy of it.
# Exit status: 0 passed, 1 a check failed, 2 no package, 77 cannot run here.
set -euo pipefail
cd "$(dirname "$0")/.."

skip() { echo "проверка пакета пропущена: $*"; exit 77; }
leader=
fail() {
  echo "ОШИБКА: $*" >&2
  if [ -n "$leader" ]; then
    echo "-- журнал службы:" >&2
    inside journalctl --no-pager -n 20 -u rux-dali.service >&2 || true
  fi
  exit 1
}
check() { local what=$1; shift; "$@" || fail "$what"; echo "ok: $what"; }

deb=${1:-$(ls -t dist/rux-dali_*_amd64.deb 2>/dev/null | head -n1 || true)}
[ -f "$deb" ] || { echo "нет пакета: сначала scripts/package.sh amd64" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || skip "нужны права root (debootstrap, systemd-nspawn)"
for tool in debootstrap:debootstrap systemd-nspawn:systemd-container nsenter:util-linux \
  lintian:lintian hardening-check:devscripts; do
  command -v "${tool%%:*}" >/dev/null || skip "нет ${tool%%:*} (пакет ${tool#*:}): scripts/setup.sh ставит его под root"
done

# The first source of this machine that serves the suite, in either format.
mirror_for() {
  local suite=$1
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk -v s="$suite" '$1 == "deb" && $3 == s { print $2; exit }'
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v s="$suite" 'BEGIN { RS = ""; FS = "\n" }
      { uri = ""; hit = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { split($i, a, " "); uri = a[2] }
          if ($i ~ /^Suites:/) { n = split($i, b, " "); for (j = 2; j <= n; j++) if (b[j] == s) hit = 1 }
        }
        if (hit && uri != "") { print uri; exit } }' "$f"
  done
}
mirror=$(mirror_for bookworm | head -n1)
[ -n "$mirror" ] || skip "в источниках apt этой машины нет Debian 12 (bookworm)"
security=$(mirror_for bookworm-security | head -n1)

cache=build/package-test
base=$cache/debian12
include=systemd,systemd-sysv,dbus,curl,ca-certificates
key="bookworm minbase $include $mirror $security"
if [ ! -f "$base/.made" ] || [ "$(cat "$base/.made")" != "$key" ]; then
  echo "== корень Debian 12 из $mirror (один раз, в $base)"
  rm -rf "$base" "$base.new"
  mkdir -p "$cache"
  debootstrap --variant=minbase --include="$include" bookworm "$base.new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    skip "debootstrap не смог сделать корень из $mirror: $(tail -n 3 "$cache/debootstrap.log")"
  {
    echo "deb $mirror bookworm main"
    echo "deb $mirror bookworm-updates main"
    [ -z "$security" ] || echo "deb $security bookworm-security main"
  } >"$base.new/etc/apt/sources.list"
  chroot "$base.new" apt-get update -qq || skip "apt-get update в корне не прошёл (нет сети до $mirror?)"
  chroot "$base.new" apt-get clean
  echo "$key" >"$base.new/.made"
  mv "$base.new" "$base"
fi

root=$cache/run
nspawn=
stop_container() {
  [ -n "$nspawn" ] || return 0
  # nspawn answers SIGTERM with a clean power-off of the container.
  kill -TERM "$nspawn" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$nspawn" 2>/dev/null || true
  wait "$nspawn" 2>/dev/null || true
  nspawn=
}
cleanup() { stop_container; rm -rf "$root" "$unpacked"; }
unpacked=$(mktemp -d)
trap cleanup EXIT

rm -rf "$root"
cp -a "$base" "$root"
mkdir -p "$root/var/tmp/rux-test"
cp "$deb" "$root/var/tmp/rux-test/"
pkg=/var/tmp/rux-test/$(basename "$deb")

# The upgrade: the same package under a higher version.
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -R "$deb" "$unpacked/tree"
sed -i "s/^Version: .*/Version: $version+upgrade1/" "$unpacked/tree/DEBIAN/control"
newer=/var/tmp/rux-test/rux-dali_${version}+upgrade1_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$unpacked/tree" "$root$newer" >/dev/null
rm -rf "$unpacked/tree"

# The container has no network: what the package depends on is fetched now,
# on this machine's network, into the copy's apt cache.
fetch() { chroot "$root" apt-get install -y -qq --download-only "$pkg" >"$cache/fetch.log" 2>&1; }
fetch || { chroot "$root" apt-get update -qq && fetch; } ||
  skip "зависимости пакета не скачались (нет сети до $mirror?): $(tail -n 3 "$cache/fetch.log")"
echo "ok: зависимости скачаны в корень контейнера"

systemd-nspawn --quiet --boot --private-network --register=no --keep-unit -D "$root" -M rux-package-test \
  >"$cache/console.log" 2>&1 &
nspawn=$!
for _ in $(seq 100); do
  leader=$(pgrep -P "$nspawn" -x systemd || true)
  [ -n "$leader" ] && break
  sleep 0.1
done
[ -n "$leader" ] || skip "systemd-nspawn не смог загрузить контейнер: $(tail -n 3 "$cache/console.log")"

# A command inside the container, as root there.
inside() { nsenter -t "$leader" -a -r -w env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

# Waits for a command inside the container to succeed, up to 30 s.
until_in() {
  for _ in $(seq 300); do
    inside "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
api() { inside curl -sS --max-time 20 "$@"; }
post() { api -X POST -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:8912$1"; }
state() { api http://127.0.0.1:8912/api/state; }
show() { inside systemctl show -p "$1" --value rux-dali.service; }
job_done() { local s; s=$(state) && ! grep -q '"running":true' <<<"$s"; }
until_done() { for _ in $(seq 300); do job_done && return 0; sleep 0.1; done; return 1; }
# A kill, a failed stop, or a call the filter refused (EPERM).
journal_clean() {
  ! inside journalctl --no-pager -u rux-dali.service |
    grep -E 'code=killed|status=31/SYS|Failed with result|Operation not permitted'
}
# apt inside the container; its output goes to the log, shown when it fails.
apt_in() {
  inside env DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@" >"$cache/apt.log" 2>&1 ||
    { tail -n 20 "$cache/apt.log" >&2; return 1; }
}
answers_json() { post "$@" | grep -qE '^[[{]'; }
# The route answered {"ok":true}.
post_ok() { post "$@" | grep -q '"ok":true'; }
state_has() { state | grep -qF "$1"; }
not_active() { ! inside systemctl is-active --quiet rux-dali.service; }
not_installed() { ! inside dpkg-query -W -f='${Status}' rux-dali 2>/dev/null | grep -q ' installed'; }
booted() {
  local s
  s=$(inside systemctl is-system-running 2>/dev/null || true)
  [ -n "$s" ] && [ "$s" != initializing ] && [ "$s" != starting ]
}
until_booted() { for _ in $(seq 600); do booted && return 0; sleep 0.1; done; return 1; }
lintian_clean() {
  lintian --info "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$cache/lintian.log" || true
  ! grep -qE '^[EW]: ' "$cache/lintian.log"
}
lamp='Коридор у входа'

check "контейнер загрузился под systemd" until_booted

check "установка через apt" apt_in install "$pkg"
unit_verified() { local out; out=$(inside systemd-analyze verify --man=no rux-dali.service 2>&1) && [ -z "$out" ] || { echo "$out" >&2; return 1; }; }
check "юнит без замечаний systemd-analyze verify" unit_verified
check "служба запущена юнитом" until_in systemctl is-active --quiet rux-dali.service
check "страница отвечает на 127.0.0.1:8912 в контейнере" until_in curl -fsS -o /dev/null http://127.0.0.1:8912/
check "каталог настроек принадлежит службе" test "$(inside stat -c %U:%a /etc/rux-dali)" = rux-dali:750

check "симулятор из пакета запущен" inside systemd-run --quiet --unit=rux-dali-sim-test \
  /usr/bin/rux-dali-sim -listen 127.0.0.1:1824 -units 0,3,5-9 -bus-up -count-time 200ms
check "симулятор слушает 127.0.0.1:1824" until_in bash -c ': >/dev/tcp/127.0.0.1/1824'

check "подключение к симулятору" post_ok /api/connect '{"host":"127.0.0.1","port":1824,"save":true}'
for _ in $(seq 100); do state | grep -q '"connected":true' && break; sleep 0.1; done
check "связь с контроллером в состоянии" state_has '"connected":true'
check "светильник 3 назван «$lamp»" post_ok /api/unit/3/name "{\"name\":\"$lamp\",\"note\":\"у двери\"}"
check "группа 2 названа" post_ok /api/group/2/name '{"name":"Холл"}'
check "опрос шины" post_ok /api/bus/probe '{}'
check "чтение состояний (задание)" post_ok /api/refresh '{}'
check "задание закончилось" until_done
check "поиск контроллеров отвечает (сеть контейнера: только lo)" answers_json /api/discover '{"timeout_ms":1000}'
check "имя в файле настроек" inside grep -q "$lamp" /etc/rux-dali/config.json

check "перезапуск службы" inside systemctl restart rux-dali.service
check "страница отвечает после перезапуска" until_in curl -fsS -o /dev/null http://127.0.0.1:8912/
check "имя светильника пережило перезапуск" state_has "\"name\":\"$lamp\""
check "systemd не перезапускал службу (NRestarts=0)" test "$(show NRestarts)" = 0
check "в журнале нет убийств и сбоев службы" journal_clean

check "правка файла от имени службы (runuser)" inside runuser -u rux-dali -- \
  sed -i 's/"Холл"/"Вестибюль"/' /etc/rux-dali/config.json
check "systemctl reload" inside systemctl reload rux-dali.service
check "правка видна после reload" until_in bash -c 'curl -fsS http://127.0.0.1:8912/api/state | grep -q Вестибюль'
check "пароль задан от root" inside bash -c 'echo "пароль-проверки" | rux-dali -config /etc/rux-dali/config.json -set-password'
check "файл настроек после -set-password принадлежит службе" \
  test "$(inside stat -c %U:%a /etc/rux-dali/config.json)" = rux-dali:600
check "перезапуск с паролем" inside systemctl restart rux-dali.service
check "без входа состояние закрыто (401)" until_in bash -c \
  'test "$(curl -s -o /dev/null -w %{http_code} http://127.0.0.1:8912/api/state)" = 401'
check "пароль снят от root" inside rux-dali -config /etc/rux-dali/config.json -clear-password
check "перезапуск без пароля" inside systemctl restart rux-dali.service
check "состояние снова открыто" until_in bash -c 'curl -fsS http://127.0.0.1:8912/api/state | grep -q Вестибюль'
check "правка пережила перезапуски" inside grep -q Вестибюль /etc/rux-dali/config.json
check "systemd не перезапускал службу (NRestarts=0)" test "$(show NRestarts)" = 0
check "в журнале нет убийств и сбоев службы" journal_clean

check "остановка" inside systemctl stop rux-dali.service
check "остановка чистая (Result=success, код 0)" test "$(show Result) $(show ExecMainStatus)" = "success 0"
check "после записи нет временных файлов" test "$(inside ls -A /etc/rux-dali)" = config.json
check "имя светильника в файле после остановки" inside grep -q "$lamp" /etc/rux-dali/config.json
check "файл настроек принадлежит службе, mode 600" test "$(inside stat -c %U:%a /etc/rux-dali/config.json)" = rux-dali:600
check "запуск" inside systemctl start rux-dali.service
check "страница отвечает" until_in curl -fsS -o /dev/null http://127.0.0.1:8912/

before=$(show InvocationID)
check "обновление до $version+upgrade1" apt_in install "$newer"
check "установлена новая версия" test "$(inside dpkg-query -W -f='${Version}' rux-dali)" = "$version+upgrade1"
check "обновление перезапустило службу" test "$(show InvocationID)" != "$before"
check "служба работает после обновления" until_in curl -fsS -o /dev/null http://127.0.0.1:8912/
check "имя светильника пережило обновление" state_has "\"name\":\"$lamp\""
check "systemd не перезапускал службу (NRestarts=0)" test "$(show NRestarts)" = 0
check "в журнале нет убийств и сбоев службы" journal_clean

check "удаление через apt" apt_in remove rux-dali
check "программа удалена" test ! -e "$root/usr/bin/rux-dali" -a ! -e "$root/lib/systemd/system/rux-dali.service"
check "служба остановлена" not_active
check "настройки пережили удаление" grep -q "$lamp" "$root/etc/rux-dali/config.json"
check "в журнале нет убийств и сбоев службы" journal_clean

check "полное удаление через apt" apt_in purge rux-dali
check "настроек не осталось" test ! -e "$root/etc/rux-dali"
check "dpkg пакета не знает" not_installed
inside systemctl stop rux-dali-sim-test.service

system=$(inside systemctl is-system-running || true)
if [ "$system" != running ]; then
  # Units outside the package may fail inside nspawn; only ours counts.
  failed=$(inside systemctl list-units --failed --plain --no-legend | awk '{print $1}')
  echo "система: $system; упавшие юниты: ${failed:-нет}"
  check "ни один юнит пакета не упал" test -z "$(grep '^rux-dali' <<<"$failed" || true)"
else
  echo "ok: система в порядке (is-system-running: running)"
fi
stop_container

# The package itself: Debian's checks.
check "lintian: ни ошибок, ни предупреждений" lintian_clean
dpkg-deb -x "$deb" "$unpacked"
# No CET: Debian 12's C start files carry no CET property, so no program linked
# on it has one (its own /usr/bin/ls neither).
for bin in rux-dali rux-dali-sim; do
  check "hardening-check: $bin" hardening-check --quiet --nocfprotection "$unpacked/usr/bin/$bin"
done
echo "Пакет в порядке под systemd: $deb"
