#!/usr/bin/env bash
# Cross-builds Besedka for 64-bit Windows with mingw-w64 into build/windows
# and runs its test suites under wine. Where a Linux build exists
# (build/default), also checks that besedka-kb.exe gives the Linux
# program's bytes.
#   ./scripts/cross-windows.sh            configure, build, test, compare
#   JOBS=4 ./scripts/cross-windows.sh     fewer parallel jobs (default: one
#                                         per processor)
# Every step that runs wine is bounded in time, so a wine that hangs fails
# the run instead of holding it, and the wine server of the build's prefix
# is ended however the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/windows
jobs=${JOBS:-$(nproc)}

./scripts/install-deps.sh windows

# wine keeps its own Windows installation in the build folder, says nothing
# but the programs' own output, and never opens a window or asks to install
# Mono or Gecko.
export WINEPREFIX=$build/wine
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# wine reads the programs' arguments and file names in the Unix locale's
# character set; the Cyrillic paths need it to be UTF-8, in a bare
# environment (LANG unset) as well.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

# Built as the Linux default is (optimised, with debug information). The
# toolchain is given on the first configure only; the cache keeps it. What
# the cross build makes is said here, so an older cache cannot leave a
# program out.
configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBESEDKA_BUILD_CHATD=ON -DBESEDKA_BUILD_BOT=ON)
[ -f "$build/CMakeCache.txt" ] ||
  configure+=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake")
cmake -S . -B "$build" "${configure[@]}" >/dev/null

# One wine server for the whole run, started with its standard streams
# away from ours: the helper processes wine starts with the first program
# (services.exe and the like) inherit that program's streams and outlive
# it, and a build step or test whose pipe they hold would wait for them.
# The first start creates the prefix (a few seconds); it is bounded so a
# broken wine cannot hang the run.
mkdir -p "$WINEPREFIX"
# (It fails when a server for this prefix runs already, which serves as well.)
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT
if ! timeout 300 wineboot --init </dev/null >"$build/wineboot.log" 2>&1; then
  echo "cross-windows: wineboot failed, see $build/wineboot.log" >&2
  exit 1
fi

# The build runs besedka-kb.exe under wine to compile the bundled knowledge
# base; on two processors the whole cross build takes about 3 minutes.
if ! timeout 1800 cmake --build "$build" -j "$jobs"; then
  echo "cross-windows: the build failed or took over 30 minutes" >&2
  exit 1
fi
# Now and then wine fails to start a test program at all (it ends at once
# with no output, about one run of the whole suite in ten); a test that
# fails is therefore run once more, and only a second failure counts. A
# fault of the program itself fails both times.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2

# The zip for a Windows user: the installation (stripped programs with
# their version resource and icon in bin, the knowledge base in
# share\besedka, the README and the manual's web pages in doc) in one
# folder named after the version.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip_file=$build/besedka-windows-$version.zip
rm -rf "$build/zip" "$zip_file"
cmake --install "$build" --prefix "$build/zip/besedka-$version" --strip >/dev/null
(cd "$build/zip" && zip -qrX "$zip_file" "besedka-$version")
echo "cross-windows: made $zip_file ($(stat -c %s "$zip_file") bytes):"
unzip -l "$zip_file" | sed -n 's/^ *\([0-9][0-9]*\) .*  \(besedka-.*[^/]\)$/  \2 \1/p'

# The zip's programs unpacked where a Windows user might keep them: a path
# with Cyrillic letters and spaces. besedka-kb reads the bundled knowledge
# base there, besedka-bot finds it by itself beside its folder (and ends on
# the closed port), and the help names Windows' paths and the HTML manual.
zip_check() {
  local dir="$build/zip-check/Программы/Беседка $version"
  rm -rf "$build/zip-check" && mkdir -p "$dir"
  unzip -q "$zip_file" -d "$dir"
  local home="$dir/besedka-$version"
  local bin="$home/bin"
  local zn
  zn=$(timeout 60 winepath -w "$home/share/besedka/Вертун.zn") || return 1
  local out="$build/zip-check/out"
  timeout 120 wine "$bin/besedka-kb.exe" stats "$zn" >"$out.kb" 2>&1 || {
    echo "cross-windows: the zip's besedka-kb.exe cannot read its knowledge base:" >&2
    cat "$out.kb" >&2
    return 1
  }
  printf 'x\n' >"$build/zip-check/pw"
  local pw
  pw=$(timeout 60 winepath -w "$build/zip-check/pw") || return 1
  local status=0
  timeout 120 wine "$bin/besedka-bot.exe" --host 127.0.0.1:1 --login Собеседник --channel Общий \
    --password-file "$pw" --log nul >"$out.bot" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 1 ] || ! grep -q '^\[База знаний  загружена (название: Вертун' "$out.bot"; then
    echo "cross-windows: the zip's besedka-bot.exe did not load its knowledge base (exit status $status):" >&2
    cat "$out.bot" >&2
    return 1
  fi
  timeout 60 wine "$bin/besedka-bot.exe" --help >"$out.help" 2>&1 || return 1
  if ! grep -qF '%USERPROFILE%\ChatLog.txt' "$out.help" || ! grep -qF 'doc\besedka-bot.html' "$out.help" ||
     [ ! -f "$home/doc/besedka-bot.html" ] || [ ! -f "$home/doc/README.md" ]; then
    echo "cross-windows: the zip's help does not name Windows' paths and its HTML manual" >&2
    return 1
  fi
  # Each program carries its icon (resource types 3 and 14), its version
  # (16, saying this version) and its manifest (24).
  local exe types
  for exe in "$bin"/*.exe; do
    types=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[0-9a-f]\{3\}   Entry: ID: 0x0000\(..\),.*/\1/p' | sort | tr '\n' ' ')
    if [ "$types" != "03 0e 10 18 " ] || ! strings -el -n 3 "$exe" | grep -qx "$version"; then
      echo "cross-windows: $(basename "$exe") lacks its icon, version or manifest (resource types: $types)" >&2
      return 1
    fi
  done
  echo "cross-windows: the zip's programs run from \"$(timeout 60 winepath -w "$bin")\""
}
zip_check

# The text a console under script shows, without the terminal's escapes
# (wine's console hides and shows the cursor around each write).
console_text() {
  sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g; s/\r//g' "$1" 2>/dev/null
}

# besedka-chatd.exe under wine, its log on a console: a login from this
# side with a Cyrillic name gets its ticket and a log line showing that
# name (a console not set to UTF-8, or a stream written a byte at a time,
# shows other characters), and a Ctrl-C typed at the console stops it as
# SIGTERM does on Linux (a clean exit after "stopping"). The console is a
# pseudo-terminal made by script, which wine turns into a Windows console
# passing Ctrl-C on as the event.
chatd_smoke() {
  local dir=$build/chatd-smoke
  rm -rf "$dir" && mkdir -p "$dir"
  local log=$dir/console.txt
  # The Ctrl-C is typed once the login has been answered, or after 60 s;
  # the console stays open until the program has ended (at most 40 s more).
  # The terminal sends SIGINT to its whole foreground group, which wine
  # turns into the console's Ctrl-C event. script runs the command with the
  # user's $SHELL, and a shell waiting there would get that SIGINT too
  # (dash, Debian's /bin/sh, ends of it before the program has stopped):
  # the command execs wine, and the program's status is script's own.
  (
    for _ in $(seq 600); do [ -f "$dir/answered" ] && break; sleep 0.1; done
    printf '\003'
    for _ in $(seq 400); do [ -f "$dir/status" ] && break; sleep 0.1; done
  ) | {
    status=0
    timeout 100 script -qec "exec wine '$build/bin/besedka-chatd.exe' --listen 127.0.0.1:0" /dev/null >"$log" || status=$?
    echo "$status" >"$dir/status"
  } &
  local console=$!
  local port=""
  for _ in $(seq 300); do
    port=$(console_text "$log" | grep -ao 'serving http://127\.0\.0\.1:[0-9]*' | sed 's/.*://') || true
    [ -n "$port" ] && break
    sleep 0.1
  done
  local failed=0
  # The login's name is Windows-1251 on the wire: "Проба".
  if [ -z "$port" ]; then
    echo "cross-windows: besedka-chatd.exe did not start, see $log" >&2
    failed=1
  elif ! curl -sS --max-time 10 -o "$dir/login.html" "http://127.0.0.1:$port/?username=%CF%F0%EE%E1%E0&passwd=smoke" ||
       ! grep -q 'ticket=' "$dir/login.html"; then
    echo "cross-windows: besedka-chatd.exe gave no ticket for a login, see $dir/login.html" >&2
    failed=1
  else
    for _ in $(seq 100); do console_text "$log" | grep -q 'login user=' && break; sleep 0.1; done
    if ! console_text "$log" | grep -q 'GET / login user=Проба -> ok'; then
      echo "cross-windows: besedka-chatd.exe's console does not show the login's Cyrillic name" >&2
      failed=1
    fi
  fi
  touch "$dir/answered"
  wait "$console" || true
  if [ "$(cat "$dir/status" 2>/dev/null)" != 0 ] || ! console_text "$log" | grep -q 'besedka-chatd: stopping'; then
    echo "cross-windows: besedka-chatd.exe did not stop cleanly on Ctrl-C (exit status: $(cat "$dir/status" 2>/dev/null || echo none))" >&2
    failed=1
  fi
  if [ "$failed" -eq 0 ]; then
    echo "cross-windows: besedka-chatd.exe logs a Cyrillic login on its console and stops on Ctrl-C"
  else
    # What the program said, for a run whose files are gone afterwards.
    echo "cross-windows: besedka-chatd.exe's console showed:" >&2
    console_text "$log" | sed 's/^/  /' >&2 || true
  fi
  return "$failed"
}
chatd_smoke

# besedka-bot.exe writing to a console: its first line (the knowledge
# base's, in Cyrillic) must show as such, as must the login's failure on
# stderr; the chat server's port is closed, so the bot ends by itself.
bot_console() {
  local dir=$build/bot-console
  rm -rf "$dir" && mkdir -p "$dir"
  printf 'x\n' >"$dir/pw"
  local pw_path
  pw_path=$(timeout 60 winepath -w "$dir/pw") || return 1
  local status=0
  timeout 60 script -qec "exec wine '$build/bin/besedka-bot.exe' --host 127.0.0.1:1 --login Собеседник --channel Общий --password-file '$pw_path' --log nul" /dev/null </dev/null >"$dir/console.txt" || status=$?
  if [ "$status" -eq 1 ] && console_text "$dir/console.txt" | grep -q '^\[База знаний  загружена (название: Вертун, размер: [0-9]*)\]$' &&
     ! grep -q $'\xEF\xBF\xBD' "$dir/console.txt"; then
    echo "cross-windows: besedka-bot.exe's lines show whole on a console"
    return 0
  fi
  echo "cross-windows: besedka-bot.exe's console lines are not whole (exit status $status); it showed:" >&2
  console_text "$dir/console.txt" | sed 's/^/  /' >&2 || true
  return 1
}
bot_console

# besedka-bot.exe in a chat: a Linux besedka-chatd on a free loopback port
# (the Windows one where it was built), the bot under wine logged in with
# its default knowledge base, and a participant (curl) whose remark to the
# bot must be answered in its own stream. Ctrl-C (wine turns SIGINT into the
# console's Ctrl-C event) must then make the bot leave the channel and
# write its chat log.
chatd=$root/build/default/bin/besedka-chatd
chatd_run=()
if [ -f "$build/bin/besedka-chatd.exe" ]; then
  chatd_run=(wine "$build/bin/besedka-chatd.exe")
elif [ -x "$chatd" ]; then
  chatd_run=("$chatd")
fi
if [ ${#chatd_run[@]} -eq 0 ]; then
  echo "cross-windows: no besedka-chatd built; besedka-bot.exe chat check skipped"
else
  chat=$build/chat
  rm -rf "$chat" && mkdir -p "$chat"
  chat_pids=()
  stop_chat() {
    local pid
    for pid in "${chat_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${chat_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    chat_pids=()
  }
  # Whatever ends the script, nothing started here outlives it.
  trap 'stop_chat; wineserver -k 2>/dev/null || true' EXIT
  chat_fail() {
    echo "cross-windows: besedka-bot.exe chat check: $1 (see $chat)" >&2
    local file
    for file in bot.err chatd.err; do
      echo "cross-windows: the end of $file:" >&2
      tail -n 20 "$chat/$file" 2>/dev/null | sed 's/^/  /' >&2 || true
    done
    stop_chat
    exit 1
  }
  # Waits up to $2 seconds for the file $1 to hold the UTF-8 text $3
  # (compared as KOI8-R when $4 is koi8).
  wait_for_text() {
    local file=$1 seconds=$2 text=$3
    [ "${4:-}" = koi8 ] && text=$(printf '%s' "$3" | iconv -f UTF-8 -t KOI8-R)
    local tries=$((seconds * 10))
    while [ "$tries" -gt 0 ]; do
      grep -qF -- "$text" "$file" 2>/dev/null && return 0
      sleep 0.1
      tries=$((tries - 1))
    done
    return 1
  }
  # Percent-escapes the KOI8-R bytes of UTF-8 text, as a query wants them.
  koi8_query() {
    printf '%s' "$1" | iconv -f UTF-8 -t KOI8-R | od -An -tx1 -v | tr -s ' \n' '%%' | sed 's/%$//'
  }
  "${chatd_run[@]}" --listen 127.0.0.1:0 >"$chat/chatd.out" 2>"$chat/chatd.err" </dev/null &
  chat_pids+=($!)
  wait_for_text "$chat/chatd.err" 60 "serving http://127.0.0.1:" || chat_fail "besedka-chatd did not start"
  port=$(grep -o 'serving http://127.0.0.1:[0-9]*' "$chat/chatd.err" | head -n 1 | grep -o '[0-9]*$')
  host=127.0.0.1:$port
  channel=$(koi8_query "Общий")

  nick=Maksimka
  curl -s --max-time 10 "http://$host/?username=$nick&passwd=x" >"$chat/login.html" ||
    chat_fail "the participant cannot log in"
  ticket=$(grep -o "ticket=[0-9a-f]*" "$chat/login.html" | head -n 1 | cut -d= -f2)
  [ -n "$ticket" ] || chat_fail "no ticket in the login page"
  curl -s -N --max-time 90 \
    "http://$host/pframe?username=$nick&ticket=$ticket&channel=$channel&chpwd=" \
    >"$chat/stream.txt" &
  chat_pids+=($!)

  printf 'x\n' >"$chat/pw"
  pw_path=$(timeout 60 winepath -w "$chat/pw") || chat_fail "winepath failed"
  log_path=$(timeout 60 winepath -w "$chat/ChatLog.txt") || chat_fail "winepath failed"
  wine "$build/bin/besedka-bot.exe" --host "$host" --login Собеседник --channel Общий \
    --password-file "$pw_path" --log "$log_path" \
    >"$chat/bot.out" 2>"$chat/bot.err" </dev/null &
  bot_pid=$!
  chat_pids+=("$bot_pid")
  wait_for_text "$chat/stream.txt" 60 "Собеседник входит на канал." koi8 ||
    chat_fail "the bot did not enter the channel"
  remark=$(koi8_query "Собеседник, привет")
  curl -s --max-time 10 -o /dev/null \
    "http://$host/newmsg_t?action0=200&username=$nick&ticket=$ticket&channel=$channel&chpwd=&reqnum=1&msgtext=$remark&action=200&msgtext0=" ||
    chat_fail "the participant cannot say its remark"
  # The bot types 300 ms per character of its answer; the stream shows it
  # after the bot's nick.
  wait_for_text "$chat/stream.txt" 60 ">Собеседник</a>: " koi8 ||
    chat_fail "the bot did not answer"
  kill -INT "$bot_pid"
  wait_for_text "$chat/stream.txt" 30 "Собеседник покидает канал." koi8 ||
    chat_fail "the bot did not leave on Ctrl-C"
  # It has 30 s to write its log and end.
  for _ in $(seq 300); do kill -0 "$bot_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$bot_pid" 2>/dev/null && chat_fail "the bot did not end within 30 s of Ctrl-C"
  status=0
  wait "$bot_pid" || status=$?
  [ "$status" -eq 0 ] || chat_fail "the bot ended with $status after Ctrl-C"
  # The chat log holds the lines the bot printed, in Windows-1251 with CR LF.
  sed 's/$/\r/' "$chat/bot.out" | iconv -f UTF-8 -t CP1251 | cmp -s - "$chat/ChatLog.txt" ||
    chat_fail "the chat log is not the bot's lines"
  stop_chat
  trap 'wineserver -k 2>/dev/null || true' EXIT
  echo "cross-windows: besedka-bot.exe answered in the chat and left on Ctrl-C"
fi

# The same knowledge base, answers, statistics, source text and lint report
# as the Linux program, byte for byte.
linux_kb=$root/build/default/bin/besedka-kb
if [ ! -x "$linux_kb" ]; then
  echo "cross-windows: no Linux build in build/default; byte comparison skipped"
  exit 0
fi
win_kb=$build/bin/besedka-kb.exe
compare=$build/compare
rm -rf "$compare" && mkdir -p "$compare"
linux_zn=$root/build/default/share/besedka/Вертун.zn
win_zn=$build/share/besedka/Вертун.zn
cmake --build "$root/build/default" --target besedka_kb_data >/dev/null
# The remarks of the bundled answer checks, as Windows-1251 lines.
grep -v -e '^#' -e '^---' -e '^$' kb/answers_check.txt | sed 's/ *=>.*//' |
  iconv -f UTF-8 -t CP1251 >"$compare/remarks.txt"

# Runs one command with both programs; their output and exit status must
# be equal.
run_both() {
  local name=$1; shift
  local status=0
  "$linux_kb" "$@" <"$compare/remarks.txt" >"$compare/$name.linux" 2>&1 || status=$?
  echo "exit $status" >>"$compare/$name.linux"
  status=0
  timeout 300 wine "$win_kb" "$@" <"$compare/remarks.txt" >"$compare/$name.windows" 2>&1 || status=$?
  echo "exit $status" >>"$compare/$name.windows"
  cmp "$compare/$name.linux" "$compare/$name.windows"
}
failed=0
cmp "$linux_zn" "$win_zn" || failed=1
run_both stats stats "$win_zn" || failed=1
run_both ask ask --raw "$win_zn" || failed=1
run_both decompile decompile "$win_zn" || failed=1
run_both lint lint kb/Вертун.txt || failed=1
if [ "$failed" -ne 0 ]; then
  echo "cross-windows: besedka-kb.exe differs from the Linux program (see $compare)" >&2
  exit 1
fi
echo "cross-windows: besedka-kb.exe output equals the Linux program's"
