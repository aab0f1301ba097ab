#!/usr/bin/env bash
# Makes the Debian package build/besedka_VERSION_ARCH.deb from this checkout
# and checks it. Installs what is missing, builds in build/default with the
# prefix /usr (the same build ./test.sh uses; only the install rules depend
# on the prefix) and runs CPack. The checks:
#   - lintian: no error (its other findings are shown);
#   - the AppStream metadata validates;
#   - systemd-analyze verify finds nothing in the units, where it exists.
set -euo pipefail
cd "$(dirname "$0")"
# The bundled knowledge base has a Cyrillic file name, which CPack's archive
# library can only store under a UTF-8 locale; a bare environment (LANG
# unset, as in a container or a cron job) would fail the package.
export LC_ALL=C.UTF-8

./scripts/install-deps.sh package
cmake --preset default -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build --preset default -j "$(nproc)"

build=build/default
rm -rf "$build/package"
if ! (cd "$build" && cpack -B package) >"$build/cpack.log" 2>&1; then
  cat "$build/cpack.log" >&2
  exit 1
fi
made=("$build"/package/besedka_*.deb)
rm -f build/besedka_*.deb
cp "${made[0]}" build/
deb=build/$(basename "${made[0]}")
echo "package: $deb"

status=0
findings=$(lintian --fail-on error "$deb" 2>&1) || status=$?
findings=$(grep -v '^running with root privileges' <<<"$findings" || true)
echo "lintian: ${findings:-no errors, no warnings}"
if [ "$status" -ne 0 ]; then
  echo "lintian found errors" >&2
  exit 1
fi

# The component id is the desktop file's name, as the program sets it; a
# reverse-DNS id would need a domain of the project's own.
appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info \
  "$build/dist/besedka.metainfo.xml"

if command -v systemd-analyze >/dev/null; then
  # The units as installed, but running the programs of this build, so that
  # the check needs no installation; an instance stands for the template.
  # The manual pages named by Documentation= come from the build too.
  units=$(mktemp -d)
  trap 'rm -rf "$units"' EXIT
  for unit in besedka-chatd.service besedka-bot@.service; do
    sed "s|/usr/bin/|$PWD/$build/bin/|" "$build/dist/$unit" >"$units/${unit/@./@demo.}"
  done
  report=$(MANPATH="$PWD/$build/share/man" systemd-analyze verify "$units"/*.service 2>&1) || true
  if [ -n "$report" ]; then
    echo "$report" >&2
    echo "systemd-analyze verify found problems in the units" >&2
    exit 1
  fi
  echo "systemd units: verified"
else
  echo "systemd units: not verified (no systemd-analyze here)"
fi
