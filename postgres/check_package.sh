#!/bin/sh
# The extension's Debian package, as a user would get it: its name, its
# dependency on the server it was built for, its SHA-256 file, and exactly
# the files of the install component postgres, byte for byte, in the server's
# folders.
#   check_package.sh CPACK CMAKE BUILD PG_MAJOR
set -eu
cpack=$1 cmake=$2 build=$3 major=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && "$cpack" --config "$build/CPackPostgresConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(find "$work/out" -maxdepth 1 -name '*.deb')
[ "$(echo "$deb" | wc -l)" -eq 1 ] && [ -n "$deb" ] || fail "not one .deb in $work/out: $(ls "$work/out")"
name=$(basename "$deb")
(cd "$work/out" && sha256sum -c --quiet "$name.sha256") || fail "$name.sha256 does not match"
[ "$(dpkg-deb -f "$deb" Package)" = "postgresql-$major-zovwufzs" ] || fail "package name $(dpkg-deb -f "$deb" Package)"
dpkg-deb -f "$deb" Depends | grep -q "postgresql-$major" || fail "no dependency on postgresql-$major"

DESTDIR="$work/stage" "$cmake" --install "$build" --component postgres >/dev/null
dpkg-deb -x "$deb" "$work/unpacked"
expected=$(cd "$work/stage" && find . -type f | sort)
packed=$(cd "$work/unpacked" && find . -type f | sort)
[ "$expected" = "$packed" ] || fail "$name holds other files than the install component:
$(printf '%s\n' "$expected" >"$work/expected"; printf '%s\n' "$packed" | diff "$work/expected" - || true)"
for file in $expected; do
    cmp -s "$work/stage/$file" "$work/unpacked/$file" || fail "$file differs in $name"
done
echo "$name: $(echo "$packed" | wc -l) files, as installed"
