#!/bin/sh
# What a user gets: an installation and a package, checked as a user would use
# them, away from the build tree.
#
#   check_install.sh install BUILD CMAKE     cmake --install into a temporary prefix
#   check_install.sh package SOURCE CPACK RUNNER [CONFIGURE-ARGUMENT...]
#       the package, built by cpack in a build tree of its own (configured
#       from SOURCE with the arguments, without tests or benchmarks), so that
#       it rebuilds nothing in the tree the other tests run from; unpacked in
#       a temporary folder
#
# Both: the layout (bin/ with the module and zovrun, each with its debug file;
# share/zovwufzs/ZOVHELP; the docs), no debug information in the shipped
# binaries but a debug link to their debug file, and the installed zovrun on a
# ZIP that only the installed data library places (96577), run from an
# unrelated working directory, with no option. The package also: its
# NAME.sha256, its SHA256SUMS (every file listed, every sum right), README.md
# at its top. RUNNER runs a Windows program (wine) or is "-".
# Extra variables: OBJDUMP (the binaries' objdump), CHECK_EXPORTS and
# FRAME_TEST (Windows: the export/import checks and the module frame test, run
# on the packaged DLL), SQLITE_EXTENSION (Linux: the SQLite extension's file
# name, when the build has it: it must be in bin/ with its debug file, and the
# sqlite3 shell, from an unrelated folder, loads it and answers 96577 from the
# installed data library).
set -eu
mode=$1 build=$2 tool=$3 runner=${4:--}
shift $(($# < 4 ? $# : 4))
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zov_check_$mode.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/elsewhere"

run() {
    if [ "$runner" = - ]; then "$@"; else "$runner" "$@"; fi
}

if [ "$mode" = install ]; then
    "$tool" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; fail "cmake --install"; }
    root=$work/prefix
else
    source=$build build=$work/build cmake=$(dirname "$tool")/cmake
    { "$cmake" -S "$source" -B "$build" -DZOV_TESTS=OFF -DZOV_BENCHMARKS=OFF "$@" &&
      "$cmake" --build "$build" -j "$(nproc 2>/dev/null || echo 2)"; } >"$work/build.log" 2>&1 ||
        { cat "$work/build.log" >&2; fail "the package's build"; }
    (cd "$work" && "$tool" --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack"; }
    package=$(find "$work/out" -maxdepth 1 \( -name '*.zip' -o -name '*.tar.gz' \) | head -n 1)
    [ -n "$package" ] || fail "no package in $work/out: $(ls "$work/out")"
    name=$(basename "$package")
    (cd "$work/out" && sha256sum -c --quiet "$name.sha256") || fail "$name.sha256 does not match"
    mkdir "$work/unpacked"
    (cd "$work/unpacked" && cmake -E tar xf "$package") || fail "cannot unpack $name"
    root=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
    [ "$(echo "$root" | wc -l)" -eq 1 ] || fail "$name has not one top folder: $root"
    [ -f "$root/README.md" ] || fail "$name has no README.md at its top"
    (cd "$root" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS in $name does not match"
    listed=$(sed 's/^[0-9a-f]*  //' "$root/SHA256SUMS" | sort)
    present=$(cd "$root" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort)
    [ "$listed" = "$present" ] || fail "SHA256SUMS does not list exactly the files of $name"
fi

# The layout.
if [ -f "$root/bin/zovwufzs.dll" ]; then
    module=$root/bin/zovwufzs.dll zovrun=$root/bin/zovrun.exe
else
    module=$root/bin/libzovwufzs.so zovrun=$root/bin/zovrun
fi
extension=""
[ -z "${SQLITE_EXTENSION:-}" ] || extension=$root/bin/$SQLITE_EXTENSION
for file in "$module" "$zovrun" "$module.debug" "$zovrun.debug" ${extension:+"$extension" "$extension.debug"} \
    "$root/share/zovwufzs/ZOVHELP/ZIPMIL.csv" "$root/share/zovwufzs/ZOVHELP/ZIPMIL.index" \
    "$root/share/doc/zovwufzs/README.md" "$root/share/doc/zovwufzs/docs/zovrun.md"; do
    [ -f "$file" ] || fail "missing: ${file#"$root"/}"
done
[ -z "$(find "$root" -name '*.a' -o -name '*.dll.a')" ] || fail "an import or static library is installed"

# Shipped binaries: no debug sections, no symbol table, a debug link to the
# debug file beside them; the debug file has the debug information.
objdump=${OBJDUMP:-objdump}
objcopy=$(printf '%s' "$objdump" | sed 's/objdump$/objcopy/')
for file in "$module" "$zovrun" ${extension:+"$extension"}; do
    base=$(basename "$file")
    sections=$("$objdump" -h "$file")
    if printf '%s\n' "$sections" | grep -q '\.debug_'; then fail "$base carries debug information"; fi
    printf '%s\n' "$sections" | grep -q '\.gnu_debuglink' || fail "$base has no debug link"
    "$objcopy" --dump-section ".gnu_debuglink=$work/link" "$file" "$work/scratch" || fail "$base: cannot read its debug link"
    link=$(tr '\000' '\n' <"$work/link" | head -n 1)
    [ "$link" = "$base.debug" ] || fail "$base links to '$link' rather than $base.debug"
    "$objdump" -h "$file.debug" | grep -q '\.debug_info' || fail "$base.debug holds no debug information"
done

# The installed zovrun, from an unrelated folder, with no option: 96577 is in
# no range of the tables, so the answer needs the installed data library.
expected="AP,99,Armed Forces Pacific"
answer=$(cd "$work/elsewhere" && run "$zovrun" zip_state,zip_fips,zip_name --quiet 96577 | tr -d '\r') ||
    fail "the installed zovrun failed"
[ "$answer" = "$expected" ] || fail "installed zovrun: '$answer', expected '$expected'"

if [ "$runner" = - ]; then
    # Through a link from another folder, as a user may put it on the PATH.
    ln -s "$zovrun" "$work/elsewhere/zovrun"
    answer=$(cd / && "$work/elsewhere/zovrun" zip_state --quiet 96577) || fail "zovrun through a link failed"
    [ "$answer" = AP ] || fail "zovrun through a link: '$answer'"
fi

# The installed SQLite extension in the sqlite3 shell, from an unrelated
# folder: it loads the module beside it and the installed data library.
if [ -n "$extension" ]; then
    answer=$(cd "$work/elsewhere" && sqlite3 -batch :memory: ".load $extension" \
        "SELECT zip_state('96577'), zip_fips(96577), zip_name('96577-0001'), zip_state('12345');" 2>&1) ||
        fail "the installed SQLite extension failed: $answer"
    [ "$answer" = "AP|99|Armed Forces Pacific|NY" ] || fail "installed SQLite extension: '$answer'"
fi

# Without its data library, the installed zovrun says where it looked.
mv "$root/share/zovwufzs" "$root/share/moved"
status=0
message=$(cd "$work/elsewhere" && run "$zovrun" zip_state 96577 2>&1 >/dev/null) || status=$?
[ "$status" -eq 6 ] || fail "zovrun without its data library exits $status, not 6"
case "$message" in *share/zovwufzs*) ;; *) fail "zovrun without its data library: $message" ;; esac
mv "$root/share/moved" "$root/share/zovwufzs"

# The checks of the built DLL, on the packaged one.
if [ -n "${CHECK_EXPORTS:-}" ]; then
    sh "$CHECK_EXPORTS" dll "$module" "$objdump" "$module.debug" || fail "export/import checks on the packaged DLL"
fi
if [ -n "${FRAME_TEST:-}" ]; then
    # The frame test loads the DLL beside itself: put a copy beside the packaged one.
    cp "$FRAME_TEST" "$root/bin/"
    (cd "$work/elsewhere" && run "$root/bin/$(basename "$FRAME_TEST")" >"$work/frame.log" 2>&1) ||
        { cat "$work/frame.log" >&2; fail "module frame test on the packaged DLL"; }
fi
echo "OK: $mode in $root"
