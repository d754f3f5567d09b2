#!/bin/sh
# Checks the built library: exactly mcn_main and hxvercn1 exported, no static
# constructors of the module's own, and (Windows) only system DLLs imported.
# Usage: check_exports.sh so FILE [SYMBOLS] | check_exports.sh dll FILE OBJDUMP [SYMBOLS]
# SYMBOLS is the file with the symbol table (the debug file of a stripped
# library); by default FILE itself. It must hold symbols, so that the check
# for static constructors cannot pass on an empty table.
set -eu
kind=$1 file=$2
fail() { echo "FAIL: $*"; exit 1; }

if [ "$kind" = so ]; then
    symbols=${3:-$file}
    exports=$(nm -D --defined-only "$file" | awk '{print $3}' | sort | tr '\n' ' ')
    [ "$exports" = "hxvercn1 mcn_main " ] || fail "exports are: $exports"
    table=$(nm "$symbols")
    printf '%s\n' "$table" | grep -q ' mcn_main$' || fail "no symbol table in $symbols"
    if printf '%s\n' "$table" | grep -q '_GLOBAL__sub_I'; then fail "static constructors: $(printf '%s\n' "$table" | grep _GLOBAL__sub_I)"; fi
else
    objdump=$3 symbols=${4:-$file}
    dump=$("$objdump" -p "$file")
    exports=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
    [ "$exports" = "hxvercn1 mcn_main " ] || fail "exports are: $exports"
    imports=$(printf '%s\n' "$dump" | grep 'DLL Name:' | awk '{print $3}' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
    for dll in $imports; do
        case "$dll" in
            kernel32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-*|user32.dll|advapi32.dll|ntdll.dll) ;;
            *) fail "imports a non-system DLL: $dll (imports: $imports)" ;;
        esac
    done
    table=$("$objdump" -t "$symbols")
    printf '%s\n' "$table" | grep -q ' mcn_main$' || fail "no symbol table in $symbols"
    if printf '%s\n' "$table" | grep -q '_GLOBAL__sub_I'; then fail "static constructors"; fi
fi
echo "OK: $kind exports: $exports"
