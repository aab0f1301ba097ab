#!/usr/bin/env bash
# Installs build/besedka_*.deb on this machine, tries the installed files
# alone, then purges the package and checks that nothing of it is left: every
# path it held is gone or belongs to another package. Needs root; leaves the
# machine as it found it. Run ./package.sh first.
#   scripts/try-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

debs=(build/besedka_*.deb)
[ -e "${debs[0]}" ] || { echo "no build/besedka_*.deb; run ./package.sh" >&2; exit 2; }
if dpkg-query -W -f='${Status}' besedka 2>/dev/null | grep -q 'install ok installed'; then
  echo "besedka is installed already; this check starts from a machine without it" >&2
  exit 2
fi
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d)
chatd_pid=
cleanup() {
  [ -n "$chatd_pid" ] && kill "$chatd_pid" 2>/dev/null
  rm -rf "$work"
  if dpkg-query -W -f='${Status}' besedka 2>/dev/null | grep -q installed; then
    "${sudo_cmd[@]}" apt-get purge -y -q besedka >/dev/null
  fi
}
trap cleanup EXIT

run() { echo "\$ $*"; "$@"; }

run "${sudo_cmd[@]}" apt-get install -y -q "./${debs[0]}"
dpkg -L besedka >"$work/files"

run besedka-kb stats /usr/share/besedka/Вертун.zn
run besedka-bot --version
run man -w besedka besedka-kb besedka-bot besedka-chatd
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

run "${sudo_cmd[@]}" apt-get purge -y -q besedka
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
