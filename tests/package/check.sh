#!/usr/bin/env bash
# Checks the two packages that scripts/package made: what the Debian package holds, that its menu entry
# and metadata validate, that lintian finds no error and no missing hardening, that the unpacked programs
# run, and that the relocatable folder holds the same tree plus its marker.
# Usage: tests/package/check.sh [build directory]
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
fail() {
  echo "package check: $*" >&2
  exit 1
}
version=$(sed -n 's/^project(Lumitravex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "cannot read the version from CMakeLists.txt"
deb=$build/packages/lumitravex_${version}_amd64.deb
tgz=$build/packages/lumitravex-${version}-linux-x86_64.tar.gz
[ -f "$deb" ] || fail "no $deb (run scripts/package first)"
[ -f "$tgz" ] || fail "no $tgz (run scripts/package first)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

programs=(lumitravex-report lumitravex-peer)
[ -x "$build/bin/lumitravex" ] && programs=(lumitravex "${programs[@]}")
expected=(usr/share/applications/lumitravex.desktop usr/share/metainfo/app.lumitravex.Lumitravex.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/lumitravex.svg usr/share/doc/lumitravex/copyright
  usr/share/doc/lumitravex/changelog.gz)
for p in "${programs[@]}"; do expected+=("usr/bin/$p" "usr/share/man/man1/$p.1.gz"); done
for size in 16 22 24 32 48 64 128 256 512; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/lumitravex.png")
done

echo "== contents"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||; /\/$/d' | sort >"$work/deb.list"
for f in "${expected[@]}"; do grep -qxF "$f" "$work/deb.list" || fail "the package lacks /$f"; done
grep -q 'lumitravex-bundle' "$work/deb.list" && fail "the package holds the relocatable folder's marker"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libc6 libqt6widgets6 fonts-quicksand fonts-material-design-icons-iconfont; do
  [[ "$depends" == *"$d"* ]] || fail "Depends lacks $d: $depends"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"

echo "== menu entry and metadata"
dpkg-deb -x "$deb" "$work/root" || fail "cannot unpack the package"
desktop-file-validate "$work/root/usr/share/applications/lumitravex.desktop" || fail "the menu entry is invalid"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/app.lumitravex.Lumitravex.metainfo.xml" ||
  fail "the AppStream metadata is invalid"
# The newest release named in the metadata and in the changelog is the one being packaged.
grep -q "<release version=\"$version\"" "$work/root/usr/share/metainfo/app.lumitravex.Lumitravex.metainfo.xml" ||
  fail "the AppStream metadata names no release $version"
zcat "$work/root/usr/share/doc/lumitravex/changelog.gz" | head -1 | grep -qF "lumitravex ($version)" ||
  fail "the changelog's newest entry is not $version"

echo "== lintian"
# -I also shows the informational tags, where the missing hardening flags are reported.
lintian --fail-on error -I --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1
lintian_status=$?
grep -v '^I: ' "$work/lintian"
[ $lintian_status -eq 0 ] || fail "lintian found errors"
! grep -q 'hardening-no-' "$work/lintian" ||
  fail "the programs are built without Debian's hardening: $(grep -o 'hardening-no-[a-z-]* [^ ]*' "$work/lintian" | sort -u | tr '\n' ' ')"

echo "== the unpacked programs run"
"$work/root/usr/bin/lumitravex-report" --help >/dev/null || fail "lumitravex-report --help failed"
"$work/root/usr/bin/lumitravex-peer" --help >/dev/null || fail "lumitravex-peer --help failed"
if [[ " ${programs[*]} " == *" lumitravex "* ]]; then
  out=$(timeout 20 env -u DISPLAY "$work/root/usr/bin/lumitravex" --version 2>/dev/null)
  if [ "$out" = "lumitravex $version" ]; then
    echo "lumitravex --version: $out"
  else
    fail "lumitravex --version printed '$out', not 'lumitravex $version'"
  fi
fi

echo "== the relocatable folder"
mkdir "$work/folder"
tar -xzf "$tgz" -C "$work/folder" || fail "cannot unpack $tgz"
[ "$(ls -A "$work/folder")" = Lumitravex ] || fail "the archive does not hold one folder Lumitravex"
[ -f "$work/folder/Lumitravex/.lumitravex-bundle" ] || fail "the folder lacks its marker"
(cd "$work/folder/Lumitravex" && find . -type f ! -name .lumitravex-bundle | sed 's|^\./|usr/|' | sort) \
  >"$work/tgz.list"
diff -u "$work/deb.list" "$work/tgz.list" || fail "the folder and the package hold different files"
"$work/folder/Lumitravex/bin/lumitravex-report" --help >/dev/null || fail "the folder's lumitravex-report failed"
if [[ " ${programs[*]} " == *" lumitravex "* ]]; then
  echo "== the relocatable folder in Downloads offers the move"
  tests/package/move.sh "$tgz" || fail "the move from Downloads failed"
fi
echo "ok"
