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
file=zelto-finder_${version}_$(dpkg --print-architecture).deb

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
  python3 - "$scratch/out/linux-x86_64.json" "$deb.minisig" "${endpoint%/*}/$file" <<'EOF'
import base64, json, sys
entry = json.load(open(sys.argv[1]))
assert list(entry) == ["linux-x86_64"], entry
assert entry["linux-x86_64"]["url"] == sys.argv[3], entry
assert base64.b64decode(entry["linux-x86_64"]["signature"]) == open(sys.argv[2], "rb").read()
EOF

field() { dpkg-deb --field "$deb" "$1"; }
check "package name" test "$(field Package)" = zelto-finder
check "package version" test "$(field Version)" = "$version"
check "the maintainer from the build settings" test "$(field Maintainer)" = "$maintainer"
depends=$(field Depends)
echo "Depends: $depends"
for needed in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsodium23 pkexec; do
  check "depends on $needed" grep -qE "(^|, )$needed( |,|$)" <<<"$depends"
done

lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.out" 2>&1 &&
  linted=yes || linted=no
cat "$scratch/lintian.out"
check "lintian finds no errors" test "$linted" = yes

dpkg-deb -x "$deb" "$scratch/root"
check "desktop-file-validate" \
  desktop-file-validate "$scratch/root/usr/share/applications/com.zelto.finder.desktop"
check "appstreamcli validate" \
  appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/com.zelto.finder.metainfo.xml"

# `cmake --install` lays out the same program under any prefix, and only it.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
(cd "$scratch/prefix" && find . -type f | sort) >"$scratch/installed"
cat >"$scratch/expected" <<'EOF'
./bin/zelto-finder
./share/applications/com.zelto.finder.desktop
./share/doc/zelto-finder/changelog.gz
./share/doc/zelto-finder/copyright
./share/icons/hicolor/128x128/apps/com.zelto.finder.png
./share/icons/hicolor/256x256/apps/com.zelto.finder.png
./share/icons/hicolor/32x32/apps/com.zelto.finder.png
./share/icons/hicolor/scalable/apps/com.zelto.finder.svg
./share/metainfo/com.zelto.finder.metainfo.xml
EOF
check "the installed files" diff "$scratch/expected" "$scratch/installed"
check "the installed program is the program" cmp -s "$program" "$scratch/prefix/bin/zelto-finder"
(cd "$scratch/root/usr" && find . -type f | sort) >"$scratch/packed"
check "the package holds the same files under /usr" diff "$scratch/expected" "$scratch/packed"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
