#!/usr/bin/env bash
# The release step and what it makes, checked as Debian checks packages.
#   release_test.sh SOURCE BUILD PROGRAM MAINTAINER
# BUILD is the configured native build folder, PROGRAM the program built in
# it. The signing key is made here and removed afterwards.
set -euo pipefail
source=$1 build=$2 program=$3 maintainer=$4
scratch=$(mktemp -d /tmp/zf-release-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}

read -r version endpoint < <(python3 -c 'import json,sys
app = json.load(open(sys.argv[1]))
print(app["version"], app["plugins"]["updater"]["endpoints"][0])' "$build/generated/config/app.json")
# The target and architecture as the updater names them.
cmake --build "$build" --target zf-build-machine >/dev/null
read -r target arch < <("$build/tools/build_machine/zf-build-machine")
file=zelto-finder_${version}_${arch}.deb

# A secret key in the repository is refused before anything is built.
if bash "$source/scripts/release" --key "$source/release.key" --build "$build" \
  >"$scratch/refused.out" 2>&1; then
  refused=no
else
  refused=yes
fi
check "a key inside the repository is refused" \
  grep -q "must be kept outside the repository" "$scratch/refused.out"
check "the refused release failed" test "$refused" = yes

minisign -G -W -p "$scratch/test.pub" -s "$scratch/test.key" >/dev/null
bash "$source/scripts/release" --key "$scratch/test.key" --build "$build" --out "$scratch/out"
deb=$scratch/out/$file
check "the package is $file" test -f "$deb"
check "its signature verifies with the key's public half" \
  minisign -V -q -p "$scratch/test.pub" -m "$deb" -x "$deb.minisig"
check "the signed trusted comment names the package file" \
  grep -qP "^trusted comment: timestamp:[0-9]+\tfile:\Q$file\E(\thashed)?$" "$deb.minisig"
check "the manifest entry names the package and carries its signature" \
  python3 - "$scratch/out/$target.json" "$deb.minisig" "${endpoint%/*}/$file" "$target" <<'EOF'
import base64, json, sys
entry = json.load(open(sys.argv[1]))
target = sys.argv[4]
assert list(entry) == [target], entry
assert entry[target]["url"] == sys.argv[3], entry
assert base64.b64decode(entry[target]["signature"]) == open(sys.argv[2], "rb").read()
EOF
check "the package's architecture is the program's" \
  test "$(dpkg-deb --field "$deb" Architecture)" = "$arch"

field() { dpkg-deb --field "$deb" "$1"; }
check "package name" test "$(field Package)" = zelto-finder
check "package version" test "$(field Version)" = "$version"
check "the maintainer from the build settings" test "$(field Maintainer)" = "$maintainer"
depends=$(field Depends)
echo "Depends: $depends"
for needed in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsodium23 pkexec apt; do
  check "depends on $needed" grep -qE "(^|, )$needed( |,|$)" <<<"$depends"
done
# Nothing on the local links is found without the system's mDNS daemon.
check "recommends avahi-daemon" test "$(field Recommends)" = avahi-daemon

lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.out" 2>&1 &&
  linted=yes || linted=no
cat "$scratch/lintian.out"
check "lintian finds no errors" test "$linted" = yes

dpkg-deb -x "$deb" "$scratch/root"
check "desktop-file-validate" \
  desktop-file-validate "$scratch/root/usr/share/applications/com.zelto.finder.desktop"
check "appstreamcli validate" \
  appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/com.zelto.finder.metainfo.xml"
# The helper's own polkit action: pkexec picks it by the helper's path, and
# its message names the program, not a package tool and a file.
check "the install helper's polkit action" \
  python3 - "$scratch/root/usr/share/polkit-1/actions/com.zelto.finder.update.policy" <<'EOF'
import sys
import xml.etree.ElementTree as ET
action = ET.parse(sys.argv[1]).getroot().find("action")
assert action.get("id") == "com.zelto.finder.update", action.attrib
paths = [a.text for a in action.findall("annotate")
         if a.get("key") == "org.freedesktop.policykit.exec.path"]
assert paths == ["/usr/libexec/zelto-finder/install-update"], paths
assert "Zelto Finder" in action.find("message").text
assert action.find("defaults/allow_active").text == "auth_admin"
EOF

# `cmake --install` lays out the same program under any prefix, and only it.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
(cd "$scratch/prefix" && find . -type f | sort) >"$scratch/installed"
cat >"$scratch/expected" <<'EOF'
./bin/zelto-finder
./libexec/zelto-finder/install-update
./share/applications/com.zelto.finder.desktop
./share/doc/zelto-finder/changelog.gz
./share/doc/zelto-finder/copyright
./share/icons/hicolor/128x128/apps/com.zelto.finder.png
./share/icons/hicolor/256x256/apps/com.zelto.finder.png
./share/icons/hicolor/32x32/apps/com.zelto.finder.png
./share/icons/hicolor/scalable/apps/com.zelto.finder.svg
./share/metainfo/com.zelto.finder.metainfo.xml
./share/polkit-1/actions/com.zelto.finder.update.policy
EOF
check "the installed files" diff "$scratch/expected" "$scratch/installed"
check "the installed program is the program" cmp -s "$program" "$scratch/prefix/bin/zelto-finder"
(cd "$scratch/root/usr" && find . -type f | sort) >"$scratch/packed"
check "the package holds the same files under /usr" diff "$scratch/expected" "$scratch/packed"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
