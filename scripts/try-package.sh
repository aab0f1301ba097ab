#!/usr/bin/env bash
# Installs the headless packages (besedka-bot, besedka-chatd, besedka-kb,
# besedka-data) from build/ on this machine, tries the installed files
# alone, then purges them and checks that nothing of them is left: every
# path they held is gone or belongs to another package. Needs root; leaves
# the machine as it found it. Run ./package.sh first.
#   scripts/try-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(besedka-bot besedka-chatd besedka-kb besedka-data)
debs=()
for name in "${packages[@]}"; do
  found=(build/"${name}"_*.deb)
  [ -e "${found[0]}" ] || { echo "no build/${name}_*.deb; run ./package.sh" >&2; exit 2; }
  debs+=("./${found[0]}")
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
    echo "$name is installed already; this check starts from a machine without it" >&2
    exit 2
  fi
done
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d)
chatd_pid=
cleanup() {
  [ -n "$chatd_pid" ] && kill "$chatd_pid" 2>/dev/null
  rm -rf "$work"
  if dpkg-query -W -f='${Status}' besedka-data 2>/dev/null | grep -q installed; then
    "${sudo_cmd[@]}" apt-get purge -y -q "${packages[@]}" >/dev/null
  fi
}
trap cleanup EXIT

run() { echo "\$ $*"; "$@"; }

run "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${debs[@]}"
dpkg -L "${packages[@]}" | sort -u >"$work/files"

run besedka-kb stats /usr/share/besedka/Вертун.zn
run besedka-bot --version
run besedka-kb check /usr/share/besedka/Вертун.zn
run man -w besedka-kb besedka-bot besedka-chatd
MANWIDTH=80 man besedka-bot 2>/dev/null | sed -n '1,12p'

# The installed bot against the installed chat server, with the settings of
# the example instance and without --kb: it must find the bundled knowledge
# base beside itself.
/usr/bin/besedka-chatd --listen 127.0.0.1:0 2>"$work/chatd.log" &
chatd_pid=$!
for _ in $(seq 50); do
  grep -q serving "$work/chatd.log" && break
  sleep 0.1
done
address=$(sed -n 's|.*serving http://\(.*\)/$|\1|p' "$work/chatd.log")
printf 'пароль\n' >"$work/password"
set -a
. /etc/besedka/demo.conf
set +a
echo "\$ besedka-bot --host $address --login $BESEDKA_LOGIN --channel $BESEDKA_CHANNEL --kb '' ..."
besedka-bot --host "$address" --login "$BESEDKA_LOGIN" --channel "$BESEDKA_CHANNEL" --kb "$BESEDKA_KB" \
  --answer-all "$BESEDKA_ANSWER_ALL" --password-file "$work/password" --log "$work/ChatLog.txt" \
  >"$work/bot.out" 2>&1 &
bot_pid=$!
for _ in $(seq 50); do
  grep -q 'Вход на канал' "$work/bot.out" && break
  sleep 0.1
done
kill -TERM "$bot_pid"
wait "$bot_pid"
cat "$work/bot.out"
grep -q 'База знаний  загружена' "$work/bot.out" || { echo "the installed bot did not find its knowledge base" >&2; exit 1; }
kill "$chatd_pid"
wait "$chatd_pid" || true
chatd_pid=

run "${sudo_cmd[@]}" apt-get purge -y -q "${packages[@]}"
left=0
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  if ! dpkg -S "$path" >/dev/null 2>&1; then
    echo "left behind: $path" >&2
    left=1
  fi
done <"$work/files"
[ "$left" -eq 0 ] || exit 1
echo "purged: every path of the package is gone or belongs to another package"
