#!/usr/bin/env bash
# Installs what is missing, builds Besedka and starts it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/default/bin/besedka-kb ask build/default/share/besedka/Вертун.zn
