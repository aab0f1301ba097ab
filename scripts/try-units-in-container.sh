#!/usr/bin/env bash
# Tries the Debian packages' services in a booted Debian 12 under
# systemd-nspawn: installs the headless packages there (besedka-bot,
# besedka-chatd, besedka-kb, besedka-data; no Qt comes with them), starts
# the chat server and the example bot besedka-bot@demo, talks to the bot
# through the chat server's requests, has a reload refused and one
# accepted, upgrades the packages (the running services restart on the new
# programs), stops both, checks the bot's chat log in its state directory,
# then purges the packages and checks that nothing of them is left but the
# administrator's files. Needs root; downloads from the Debian mirror and
# takes minutes, so neither ./test.sh nor CI runs it. Run ./package.sh
# first.
#   scripts/try-units-in-container.sh            # the transcript on stdout
# The bare system is made once (debootstrap) in build/container/base; each
# round boots a fresh copy of it, build/container/rootfs, left afterwards for
# a look at its journal. Downloaded packages are kept in
# build/container/archives. BESEDKA_MIRROR picks another Debian mirror.
set -euo pipefail
cd "$(dirname "$0")/.."

[ "$(id -u)" -eq 0 ] || { echo "try-units-in-container: needs root" >&2; exit 2; }
headless=(besedka-bot besedka-chatd besedka-kb besedka-data)
debs=()
for name in "${headless[@]}"; do
  found=(build/"${name}"_*.deb)
  [ -e "${found[0]}" ] || { echo "no build/${name}_*.deb; run ./package.sh" >&2; exit 2; }
  debs+=("${found[0]}")
done
./scripts/install-deps.sh container

mirror=${BESEDKA_MIRROR:-http://deb.debian.org/debian}
dir=build/container
base=$dir/base
root=$dir/rootfs
mkdir -p "$dir/archives/partial"
if [ ! -x "$base/usr/bin/systemctl" ]; then
  rm -rf "$base"
  echo "debootstrap bookworm into $base (log: $dir/debootstrap.log)"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,curl \
    bookworm "$base" "$mirror" >"$dir/debootstrap.log" 2>&1
fi
rm -rf "$root"
cp -a "$base" "$root"

# The host may have only the legacy cgroup hierarchy, and no systemd of its
# own to register the machine with or to put it in a scope of its own.
export SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=0
nspawn=(systemd-nspawn -q --register=no --keep-unit -D "$root"
  --bind="$PWD/$dir/archives:/var/cache/apt/archives")

# The packages, and the same packages as a later version, for the upgrade.
mkdir -p "$root/root/debs" "$root/root/upgrade"
cp "${debs[@]}" "$root/root/debs/"
repack=$(mktemp -d)
for deb in "${debs[@]}"; do
  rm -rf "$repack/tree"
  dpkg-deb -R "$deb" "$repack/tree"
  sed -i -E 's/^(Version: .*)$/\1+upgrade1/; s/\(= ([^)]*)\)/(= \1+upgrade1)/g' "$repack/tree/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$repack/tree" "$root/root/upgrade/" >/dev/null
done
rm -rf "$repack"
# Half a knowledge base: the bundled one cut in the middle, a few bytes into
# the keys of the record there, as a copy still being written leaves it.
python3 - "build/deb/besedka" "$root/root/half.zn" <<'CUT'
import glob, sys
stored = open(glob.glob(sys.argv[1] + "/obj-*/share/besedka/*.zn")[0], "rb").read()
keys = bytes([(0x01 - 0x5A) % 256])  # the keys marker, scrambled
cut = stored.index(keys, len(stored) // 2) + 4
open(sys.argv[2], "wb").write(stored[:cut])
CUT

# The package's dependencies are fetched with the host's network, because the
# booted system gets a network of its own with nothing but its loopback.
"${nspawn[@]}" --pipe /bin/bash -euc "
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q procps >/dev/null
  apt-get install -y -q --no-install-recommends --download-only /root/debs/*.deb >/dev/null
" </dev/null

# The round itself runs as a service of the booted system, writes its
# transcript and powers the system off.
cat >"$root/root/try-units.sh" <<'ROUND'
#!/bin/bash
set -uo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
failures=0
run() { echo "\$ $*"; "$@"; }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# Waits up to $1 seconds for the command after it to succeed.
await() {
  local seconds=$1; shift
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
# Form-encodes UTF-8 text in the given character set.
enc() { printf '%s' "$2" | iconv -f UTF-8 -t "$1" | od -An -tx1 -v | tr -d ' \n' | sed 's/../%&/g'; }
bot_journal() { journalctl -b -q -o cat -u besedka-bot@demo --no-pager; }
count() { bot_journal | grep -c -- "$1"; }
stream_pid=
finish() {
  [ -n "$stream_pid" ] && kill "$stream_pid" 2>/dev/null
  if [ "$failures" -eq 0 ]; then echo "RESULT: ok"; else echo "RESULT: $failures failed"; fi
  systemctl poweroff --no-block
}
trap finish EXIT

echo "== install the headless packages"
# Everything they need is in apt's cache already: this system has no network.
echo "\$ apt-get install -y --no-install-recommends /root/debs/*.deb   (full output: /root/apt-install.log)"
apt-get install -y -q --no-install-recommends /root/debs/*.deb >/root/apt-install.log 2>&1 ||
  { tail -n 20 /root/apt-install.log; fail "install"; exit 1; }
grep -E 'newly installed|^Setting up besedka' /root/apt-install.log
qt=$(dpkg-query -W -f='${Package}\n' | grep -i qt || true)
[ -z "$qt" ] && echo "no Qt package installed" || fail "Qt came with the headless packages: $qt"
packages="besedka-bot besedka-chatd besedka-kb besedka-data"
dpkg -L $packages | sort -u >/root/files
run systemctl cat besedka-bot@demo.service | grep -E '^(ExecStart|LoadCredential|DynamicUser|StateDirectory)='

echo "== start"
printf '%s\n' 'пароль бота' | install -m 600 /dev/stdin /etc/besedka/demo.password
run ls -l /etc/besedka/
run systemctl start besedka-chatd besedka-bot@demo || fail "start"
await 20 bash -c 'journalctl -b -q -o cat -u besedka-bot@demo | grep -q "Вход на канал"' || fail "no join line"
run systemctl --no-pager status besedka-chatd besedka-bot@demo | grep -E '●|Active:|Main PID:'
run journalctl -b -q -o short -u besedka-bot@demo --no-pager
bot_pid=$(systemctl show -p MainPID --value besedka-bot@demo)
run ps -o user,uid,pid,args -p "$bot_pid" "$(systemctl show -p MainPID --value besedka-chatd)"

echo "== a second instance runs as a user of its own"
sed 's/^BESEDKA_LOGIN=.*/BESEDKA_LOGIN=Второй/' /etc/besedka/demo.conf >/etc/besedka/second.conf
printf '%s\n' 'пароль второго' | install -m 600 /dev/stdin /etc/besedka/second.password
run systemctl start besedka-bot@second || fail "start a second instance"
await 20 bash -c 'journalctl -b -q -o cat -u besedka-bot@second | grep -q "Вход на канал"' || fail "the second instance did not join"
second_pid=$(systemctl show -p MainPID --value besedka-bot@second)
run ps -o user,uid,pid,args -p "$bot_pid" "$second_pid"
[ "$(ps -o uid= -p "$bot_pid")" != "$(ps -o uid= -p "$second_pid")" ] || fail "two instances share a user"
run systemctl stop besedka-bot@second
rm /etc/besedka/second.conf /etc/besedka/second.password

echo "== talk: Вася logs in, opens the channel's stream and speaks to the bot"
host=http://127.0.0.1:8631
channel=$(enc KOI8-R Общий)
page=$(curl -s "$host/?username=$(enc CP1251 Вася)&passwd=$(enc CP1251 'пароль Васи')")
ticket=$(sed -n "s/.*var session='ticket=\([^']*\)'.*/\1/p" <<<"$page")
[ -n "$ticket" ] || fail "Вася's login"
curl -s -N "$host/pframe?username=$(enc CP1251 Вася)&ticket=$ticket&channel=$channel" >/root/stream.html &
stream_pid=$!
await 10 grep -qs '\*\*\*' /root/stream.html || fail "Вася's stream did not open"
replies_before=$(count '\[Собеседник\]')
echo "\$ curl '$host/newmsg_t?...msgtext=привет, Собеседник'"
curl -s -o /dev/null -w 'HTTP %{http_code}\n' "$host/newmsg_t?username=$(enc KOI8-R Вася)&ticket=$ticket&channel=$channel&reqnum=1&msgtext=$(enc KOI8-R 'привет, Собеседник')"
await 60 bash -c "[ \$(journalctl -b -q -o cat -u besedka-bot@demo | grep -c '\[Собеседник\]') -gt $replies_before ]" ||
  fail "no reply from the bot"
run journalctl -b -q -o short -u besedka-bot@demo --no-pager -n 4
echo "(Вася's stream, last lines)"
iconv -f KOI8-R -t UTF-8 </root/stream.html | sed 's/<[^>]*>//g' | grep -v '^[[:space:]]*$' | tail -n 3

echo "== reload refused: half a knowledge base"
kb=/var/lib/besedka-kb-test/kb.zn
mkdir -p /var/lib/besedka-kb-test
cp /usr/share/besedka/Вертун.zn "$kb"
sed -i "s|^BESEDKA_KB=.*|BESEDKA_KB=$kb|" /etc/besedka/demo.conf
run systemctl restart besedka-bot@demo
await 30 bash -c 'journalctl -b -q -o cat -u besedka-bot@demo | grep -q "Вход на канал"' || fail "no join line after the restart"
bot_pid=$(systemctl show -p MainPID --value besedka-bot@demo)
cp /root/half.zn "$kb.new" && mv "$kb.new" "$kb"
run besedka-kb check "$kb"
loaded_before=$(count 'База знаний  загружена')
if run systemctl reload besedka-bot@demo; then fail "a reload of half a knowledge base succeeded"; fi
sleep 1
[ "$(count 'База знаний  загружена')" -eq "$loaded_before" ] || fail "the bot loaded half a knowledge base"
run journalctl -b -q -o short -u besedka-bot@demo --no-pager -n 3
# The bot itself refuses it too, when it is asked past the check.
refusals=$(count 'Причина:')
run systemctl kill -s SIGUSR1 --kill-who=main besedka-bot@demo
await 10 bash -c "[ \$(journalctl -b -q -o cat -u besedka-bot@demo | grep -c 'Причина:') -gt $refusals ]" ||
  fail "the bot did not say why it refused"
run journalctl -b -q -o short -u besedka-bot@demo --no-pager -n 2
cp /usr/share/besedka/Вертун.zn "$kb.new" && mv "$kb.new" "$kb"

echo "== reload accepted"
leaves_before=$(journalctl -b -q -o cat -u besedka-chatd | grep -c '/leave')
loaded_before=$(count 'База знаний  загружена')
joins_before=$(count 'Вход на канал')
run systemctl reload besedka-bot@demo || fail "reload"
await 20 bash -c "[ \$(journalctl -b -q -o cat -u besedka-bot@demo | grep -c 'База знаний  загружена') -gt $loaded_before ]" ||
  fail "no loaded line after the reload"
sleep 1
run journalctl -b -q -o short -u besedka-bot@demo --no-pager -n 2
[ "$(systemctl show -p MainPID --value besedka-bot@demo)" = "$bot_pid" ] || fail "the bot restarted on reload"
[ "$(count 'Вход на канал')" -eq "$joins_before" ] || fail "the bot joined again on reload"
[ "$(journalctl -b -q -o cat -u besedka-chatd | grep -c '/leave')" -eq "$leaves_before" ] || fail "the bot left the channel on reload"
run systemctl is-active besedka-bot@demo

echo "== upgrade: the running services restart on the new programs"
chatd_pid=$(systemctl show -p MainPID --value besedka-chatd)
bot_pid=$(systemctl show -p MainPID --value besedka-bot@demo)
echo "\$ apt-get install -y /root/upgrade/*.deb   (full output: /root/apt-upgrade.log)"
apt-get install -y -q --no-install-recommends /root/upgrade/*.deb >/root/apt-upgrade.log 2>&1 || { tail -n 20 /root/apt-upgrade.log; fail "upgrade"; }
grep -E '^(Preparing|Unpacking|Setting up) besedka' /root/apt-upgrade.log
await 30 bash -c '[ "$(systemctl is-active besedka-bot@demo)" = active ]' || fail "the bot is not running after the upgrade"
run systemctl show -p MainPID -p ActiveState besedka-chatd besedka-bot@demo
[ "$(systemctl show -p MainPID --value besedka-chatd)" != "$chatd_pid" ] || fail "the chat server did not restart"
[ "$(systemctl show -p MainPID --value besedka-bot@demo)" != "$bot_pid" ] || fail "the bot did not restart"
for unit in besedka-chatd besedka-bot@demo; do
  pid=$(systemctl show -p MainPID --value "$unit")
  exe=$(readlink "/proc/$pid/exe")
  echo "$unit runs $exe"
  case "$exe" in *deleted*) fail "$unit runs a deleted program" ;; esac
done
await 30 bash -c 'journalctl -b -q -o cat -u besedka-bot@demo | grep -q "Вход на канал"' || fail "no join line after the upgrade"

echo "== an instance without settings is skipped once"
run systemctl start besedka-bot@nosuch
sleep 1
run systemctl show -p ActiveState -p NRestarts -p ConditionResult besedka-bot@nosuch
run journalctl -b -q -o cat -u besedka-bot@nosuch --no-pager
[ "$(systemctl show -p ConditionResult --value besedka-bot@nosuch)" = no ] || fail "the instance without settings was not skipped"

echo "== the server goes away and comes back: the bot follows by itself"
kill "$stream_pid" 2>/dev/null; stream_pid=
joins_before=$(count 'Вход на канал')
run systemctl stop besedka-chatd
await 10 bash -c '[ "$(systemctl show -p SubState --value besedka-bot@demo)" = auto-restart ]' ||
  fail "the bot is not waiting to start again"
run systemctl show -p ActiveState -p SubState -p NRestarts besedka-bot@demo
run systemctl start besedka-chatd
await 75 bash -c "[ \$(journalctl -b -q -o cat -u besedka-bot@demo | grep -c 'Вход на канал') -gt $joins_before ]" ||
  fail "the bot did not come back into the channel"
run journalctl -b -q -o short -u besedka-bot@demo --no-pager -n 6
bot_pid=$(systemctl show -p MainPID --value besedka-bot@demo)

echo "== stop"
run systemctl stop besedka-bot@demo besedka-chatd || fail "stop"
run journalctl -b -q -o short -u besedka-bot@demo --no-pager -n 3
run ls -ld /var/lib/besedka-bot/demo /var/lib/private/besedka-bot/demo
run ls -l /var/lib/private/besedka-bot/demo/
log=/var/lib/besedka-bot/demo/ChatLog.txt
[ -s "$log" ] || fail "no chat log"
echo "\$ iconv -f CP1251 -t UTF-8 $log"
iconv -f CP1251 -t UTF-8 "$log" 2>/dev/null || cat "$log"
grep -q "$(printf '%s' 'привет, Собеседник' | iconv -f UTF-8 -t CP1251)" "$log" || fail "the remark is not in the chat log"

journalctl -b -q --no-pager | grep -q -e 'пароль бота' -e 'пароль Васи' && fail "a password reached the journal"

echo "== purge, the services enabled and running"
run systemctl enable --now besedka-chatd besedka-bot@demo 2>&1
await 20 bash -c '[ "$(systemctl is-active besedka-bot@demo)" = active ]' || fail "no restart before the purge"
echo "\$ apt-get purge -y $packages"
apt-get purge -y -q $packages >/root/apt-purge.log 2>&1 || fail "purge"
grep -E 'REMOVED|^Removing|^Purging|warning' /root/apt-purge.log
run systemctl list-units --all --no-legend 'besedka*'
pgrep -a besedka && fail "a program of the package still runs"
left=0
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  dpkg -S "$path" >/dev/null 2>&1 && continue
  echo "left behind: $path"; left=1
done < <(grep -v -x -e /. -e /etc/besedka -e /etc/besedka/demo.password /root/files)
# The administrator's password file stays, and with it its folder.
[ -e /etc/besedka/demo.password ] && echo "kept: /etc/besedka/demo.password" || fail "the purge removed the administrator's password file"
for path in /var/lib/besedka-bot /var/lib/private/besedka-bot; do
  [ -e "$path" ] || [ -L "$path" ] && { echo "left behind: $path"; left=1; }
done
links=$(find /etc/systemd/system -name 'besedka-chatd*' -o -name 'besedka-bot*')
[ -z "$links" ] || { echo "left behind: $links"; left=1; }
[ "$left" -eq 0 ] && echo "purged: nothing of the package is left" || fail "purge left files"
ROUND

cat >"$root/etc/systemd/system/besedka-try.service" <<'UNIT'
[Unit]
Description=Try the Besedka package's services
After=multi-user.target systemd-journald.service

[Service]
Type=oneshot
ExecStart=/bin/bash /root/try-units.sh
StandardOutput=file:/root/transcript.txt
StandardError=inherit
TimeoutStartSec=10min
UNIT
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -sf ../besedka-try.service "$root/etc/systemd/system/multi-user.target.wants/besedka-try.service"

echo "booting $root (console: $dir/boot.log)"
timeout -k 10 15m "${nspawn[@]}" -b --private-network --console=passive >"$dir/boot.log" 2>&1 </dev/null || true
[ -e "$root/root/transcript.txt" ] || { echo "the round did not run; see $dir/boot.log" >&2; tail -n 20 "$dir/boot.log" >&2; exit 1; }
cat "$root/root/transcript.txt"
grep -q '^RESULT: ok$' "$root/root/transcript.txt"
