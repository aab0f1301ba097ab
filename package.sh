#!/usr/bin/env bash
# Makes the Debian packages from this checkout with the source package in
# debian/ (dpkg-buildpackage, debhelper, Debian's hardening flags) and
# checks them. The packages, their -dbgsym packages and the .changes file
# end up in build/. Installs what is missing, the source package's
# Build-Depends included.
#
# The source tree as it stands (uncommitted changes included) is copied to
# build/deb/besedka and built there, so the checkout stays clean and the
# files dpkg-buildpackage writes beside the source stay inside build/. The
# tests are not run again (nocheck): ./test.sh has run them on this tree.
#
# Settings, from the environment:
#   BESEDKA_MAINTAINER  the packages' Maintainer, "Name <address>"; without
#                       it DEBFULLNAME and DEBEMAIL (Debian's own settings
#                       for who builds a package), else the committer of
#                       the last commit, who answers for what is built
#   BESEDKA_HOMEPAGE    the Homepage field; left out when unset
#   SOURCE_DATE_EPOCH   the time every file of the packages carries; the
#                       last commit's time when unset, so two runs on one
#                       commit give the same bytes
#
# The checks:
#   - lintian --pedantic -I: no error and no warning (the other findings are
#     shown);
#   - the headless packages (besedka-bot, besedka-chatd, besedka-kb,
#     besedka-data) need no Qt library, in their dependencies or their
#     programs;
#   - the programs are hardened: position-independent, bound at once,
#     with the stack protector and fortified functions where they use them;
#   - the packages made a second time from the same build are the same
#     bytes (the compiler is not run again; the packaging step is);
#   - the AppStream metadata validates (appstreamcli --pedantic and
#     appstream-util validate-relax);
#   - systemd-analyze verify finds nothing in the units, where it exists.
set -euo pipefail
cd "$(dirname "$0")"
# The bundled knowledge base has a Cyrillic file name; a bare environment
# (LANG unset, as in a container or a cron job) could not name it.
export LC_ALL=C.UTF-8

./scripts/install-deps.sh package

maintainer=${BESEDKA_MAINTAINER:-}
if [ -z "$maintainer" ] && [ -n "${DEBFULLNAME:-}" ] && [ -n "${DEBEMAIL:-}" ]; then
  maintainer="$DEBFULLNAME <$DEBEMAIL>"
fi
[ -n "$maintainer" ] || maintainer=$(git log -1 --format='%cn <%ce>')
homepage=${BESEDKA_HOMEPAGE:-}
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH

stage=build/deb
src=$stage/besedka
rm -rf "$stage"
mkdir -p "$src"
# Tracked and new files, as they are now; files deleted but not yet
# committed are skipped.
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$src"
# The settings go into the copy's control file and changelog, taken
# literally ("&", "|" and "\" mean nothing to sed there).
literal() { sed 's/[&|\\]/\\&/g' <<<"$1"; }
sed -i "s|@BESEDKA_MAINTAINER@|$(literal "$maintainer")|" "$src/debian/control" "$src/debian/changelog"
if [ -n "$homepage" ]; then
  sed -i "s|@BESEDKA_HOMEPAGE@|$(literal "$homepage")|" "$src/debian/control"
else
  sed -i '/^Homepage: @BESEDKA_HOMEPAGE@$/d' "$src/debian/control"
fi

if ! (cd "$src" && dpkg-checkbuilddeps -Pnocheck) 2>/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get build-dep -y -q --no-install-recommends \
    -Pnocheck "./$src"
fi

jobs=${JOBS:-$(nproc)}
build_packages() {
  (cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
    dpkg-buildpackage -us -uc -b -Pnocheck "$@") >"$stage/build.log" 2>&1 || {
    tail -n 60 "$stage/build.log" >&2
    echo "dpkg-buildpackage failed; the whole log: $stage/build.log" >&2
    exit 1
  }
}
build_packages
changes=("$stage"/besedka_*.changes)
debs=("$stage"/*.deb)
rm -f build/*.deb build/besedka_*.changes build/besedka_*.buildinfo
cp "${debs[@]}" "$stage"/besedka_*.buildinfo "${changes[0]}" build/
for deb in "${debs[@]}"; do echo "package: build/$(basename "$deb")"; done

# The packaging step once more, from the same build: dh forgets what it has
# done, the build itself has nothing left to do, and every package must come
# out the same bytes.
mkdir -p "$stage/first"
cp "${debs[@]}" "$stage/first/"
(cd "$src" && rm -rf debian/.debhelper debian/tmp debian/files debian/*.debhelper.log debian/*.substvars \
  $(sed -n 's/^Package: //p' debian/control | sed 's|^|debian/|'))
build_packages -nc
for deb in "$stage"/first/*.deb; do
  again=$stage/$(basename "$deb")
  if ! cmp -s "$deb" "$again"; then
    echo "$(basename "$deb") differs when it is made again from the same build" >&2
    command -v diffoscope >/dev/null && diffoscope "$deb" "$again" >&2 || true
    exit 1
  fi
done
echo "reproducible: the ${#debs[@]} packages made again from the same build are the same bytes"

status=0
findings=$(lintian --pedantic -I --fail-on error,warning "build/$(basename "${changes[0]}")" 2>&1) || status=$?
findings=$(grep -v '^running with root privileges' <<<"$findings" || true)
echo "lintian: ${findings:-nothing to report}"
if [ "$status" -ne 0 ]; then
  echo "lintian found errors or warnings" >&2
  exit 1
fi

# A server runs besedka-bot and besedka-chatd without the window's Qt.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
for name in besedka-bot besedka-chatd besedka-kb besedka-data; do
  deb=(build/"${name}"_*.deb)
  depends=$(dpkg-deb -f "${deb[0]}" Depends)
  if grep -qi 'qt' <<<"$depends"; then
    echo "$name depends on Qt: $depends" >&2
    exit 1
  fi
  dpkg-deb -x "${deb[0]}" "$unpacked/$name"
done
echo "split: besedka-bot, besedka-chatd, besedka-kb and besedka-data need no Qt"

# The hardening that Debian's flags give, seen in the programs themselves.
dpkg-deb -x build/besedka_*_"$(dpkg --print-architecture)".deb "$unpacked/besedka"
for program in "$unpacked"/*/usr/bin/*; do
  name=$(basename "$program")
  dynamic=$(readelf -d "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  problems=()
  grep -q 'Type:.*DYN' <<<"$(readelf -h "$program")" || problems+=("not position-independent")
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || problems+=("not bound at once")
  grep -q 'GNU_RELRO' <<<"$(readelf -lW "$program")" || problems+=("no read-only relocations")
  grep -q 'NEEDED.*Qt' <<<"$dynamic" && [ "$(basename "$(dirname "$(dirname "$(dirname "$program")")")")" != besedka ] &&
    problems+=("links Qt")
  grep -q '__stack_chk_fail' <<<"$symbols" || problems+=("no stack protector")
  grep -Eq '__[a-z]+_chk@' <<<"$symbols" || problems+=("no fortified functions")
  if [ ${#problems[@]} -ne 0 ]; then
    echo "$name: ${problems[*]}" >&2
    exit 1
  fi
done
echo "hardening: every program is position-independent, bound at once, with relro, the stack protector and fortified functions"

metainfo=("$unpacked"/besedka/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --pedantic --no-net "${metainfo[0]}"
appstream-util validate-relax --nonet "${metainfo[0]}"

if command -v systemd-analyze >/dev/null; then
  # The units as packaged, but running the programs of this build, so that
  # the check needs no installation; an instance stands for the template.
  # The manual pages named by Documentation= come from the build too.
  obj=("$src"/obj-*)
  units=$(mktemp -d)
  trap 'rm -rf "$unpacked" "$units"' EXIT
  for unit in "$unpacked"/besedka-bot/lib/systemd/system/besedka-bot@.service \
    "$unpacked"/besedka-chatd/lib/systemd/system/besedka-chatd.service; do
    name=$(basename "$unit")
    sed "s|/usr/bin/|$PWD/${obj[0]}/bin/|g" "$unit" >"$units/${name/@./@demo.}"
  done
  report=$(MANPATH="$PWD/${obj[0]}/share/man" systemd-analyze verify "$units"/*.service 2>&1) || true
  if [ -n "$report" ]; then
    echo "$report" >&2
    echo "systemd-analyze verify found problems in the units" >&2
    exit 1
  fi
  echo "systemd units: verified"
else
  echo "systemd units: not verified (no systemd-analyze here)"
fi
