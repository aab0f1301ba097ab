#!/usr/bin/env bash
# Takes the README's screenshots with the real window under Xvfb and a window
# manager (openbox, installed here only), and the chat server's browser page
# in headless Chromium:
#   docs/screenshot.png          the main window in a session
#   docs/screenshot-connect.png  the connection dialog after a login
#   docs/screenshot-browser.png  the chat page in the browser
# With a folder argument, the About box and the file dialog land there too.
set -euo pipefail
cd "$(dirname "$0")/../.."
extra=${1:-}

./scripts/install-deps.sh browser screenshots
cmake --preset default >/dev/null
cmake --build --preset default --target window_screenshots besedka-chatd -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))"

runtime=$(mktemp -d)  # private to this user, as Qt wants it
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
shots=(docs/screenshot-connect.png docs/screenshot.png)
[ -n "$extra" ] && shots+=("$extra/about.png" "$extra/files.png")
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  openbox >/dev/null 2>&1 &
  sleep 1
  exec "$@"' sh build/default/tests/window_screenshots "${shots[@]}"
node tests/chatd/browser/chat_page_test.js build/default/bin/besedka-chatd docs/screenshot-browser.png
