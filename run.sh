#!/usr/bin/env bash
# Installs what is missing, builds Besedka and runs the whole product: the
# chat server on 127.0.0.1:8631 (unless something listens there already),
# then the program's window, or, without a display, the headless bot in a
# demo channel. Stopping the program stops the chat server started here.
set -euo pipefail
cd "$(dirname "$0")"

# Qt keeps its runtime files in XDG_RUNTIME_DIR; outside a desktop session
# (su, ssh, a bare X server) it is unset, so the window gets a private one.
runtime_dir=
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime_dir=$(mktemp -d "${TMPDIR:-/tmp}/besedka-runtime.XXXXXX")
  export XDG_RUNTIME_DIR=$runtime_dir
  trap 'rm -rf "$runtime_dir"' EXIT
fi

./scripts/install-deps.sh
cmake --preset default >/dev/null
# Only what runs here: the chat server, the window or the bot, and the
# bundled knowledge base. ./test.sh builds everything else.
targets=(besedka-chatd besedka_kb_data)
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  targets+=(besedka)
else
  targets+=(besedka-bot)
fi
if [ ! -x build/default/bin/besedka-chatd ]; then
  echo "Building Besedka: the first build takes about a minute on four cores, later ones seconds."
fi
cmake --build --preset default -j "$(nproc)" --target "${targets[@]}"

bin=build/default/bin
kb=build/default/share/besedka/Вертун.zn
address=127.0.0.1
port=8631
page="http://$address:$port/"
chatd_log=build/default/besedka-chatd.log
bot_login=Собеседник
demo_channel=Общий

listening() { (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null; }

# The headless bot's password on the demo server, made once and kept, so a
# chat server that outlives one run still knows it.
password_file=build/default/bot-password

chatd_pid=
cleanup() {
  if [ -n "$chatd_pid" ]; then
    kill "$chatd_pid" 2>/dev/null || true
    wait "$chatd_pid" 2>/dev/null || true
  fi
  if [ -n "$runtime_dir" ]; then rm -rf "$runtime_dir"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if listening; then
  echo "Something already listens on $address:$port; Besedka will use it as its chat server."
else
  # In a session of its own, so Ctrl-C reaches only the program: the bot
  # still leaves its channel, and the chat server stops after it.
  setsid "$bin/besedka-chatd" --listen "$address:$port" 2>"$chatd_log" &
  chatd_pid=$!
  for _ in $(seq 50); do
    listening && break
    kill -0 "$chatd_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! listening; then
    echo "besedka-chatd did not start; see $chatd_log" >&2
    exit 1
  fi
  echo "The chat server runs on $address:$port (its log: $chatd_log)."
fi

# How the bot picks the remarks it answers; both ways of running it answer
# remarks to everybody too, as the window does at start.
addressing() {
  cat <<EOF
The bot answers a remark that names it at position 20 or later of the line
as the window lists it, "(12:34:56) [Вася] привет, $bot_login": later in
the remark, or at its very start after a nick of six letters or more. From
a shorter nick "$bot_login, привет" is never answered. It also answers
remarks that name nobody and hold no colon, like "привет всем" (in the
window while "Диалог" > "Отвечать на реплики адресованные всем" is checked).
EOF
}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  cat <<EOF

Besedka's window opens now. To put the bot into a channel:
  1. Menu "Соединение" > "Соединение...".
  2. Type a login (for instance $bot_login) and a password; on this chat
     server the first login of a name sets its password.
  3. Press "Получить список каналов", pick "$demo_channel" and press "Войти".
To talk to the bot, open $page in a browser, log in under
another name, enter "$demo_channel" and write, for instance,
"привет, $bot_login".
$(addressing)
Closing the window appends the conversation to ~/ChatLog.txt.

EOF
  "$bin/besedka"
else
  if [ ! -s "$password_file" ]; then
    (umask 077 && head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$password_file")
  fi
  cat <<EOF

No display here, so the bot runs without a window: it logs in as
"$bot_login" and joins "$demo_channel". To talk to it, open $page in a
browser (from this machine), log in under another name, enter
"$demo_channel" and write, for instance, "привет, $bot_login".
$(addressing)
Every line of the channel is printed below. Ctrl-C stops the bot and the
chat server.

EOF
  status=0
  "$bin/besedka-bot" --host "$address:$port" --login "$bot_login" --channel "$demo_channel" \
    --password-file "$password_file" --kb "$kb" || status=$?
  exit "$status"
fi
