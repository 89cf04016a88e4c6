#!/bin/bash
# Links a firmware image: gnu-efi's start code and linker script around our
# objects, into a shared object whose only relocations the start code can
# apply (R_386_RELATIVE), then copied into a PE32 image of the given kind.
#
#   cmake/efi-link.sh OUT.efi app|driver CRT0 LDS LIBGNUEFI LIBGCC OBJ...
set -euo pipefail
out=$1 kind=$2 crt0=$3 lds=$4 libgnuefi=$5 libgcc=$6
shift 6
so=${out%.efi}.so
ld -m elf_i386 -nostdlib -znocombreloc -shared -Bsymbolic --no-undefined -T "$lds" \
    "$crt0" "$@" "$libgnuefi" "$libgcc" -o "$so"

# The start code applies relative relocations only, and an image runs no
# static constructors: anything else would be a silent fault at run time.
bad=$(readelf -rW "$so" | awk '/^ *[0-9a-f]+ +[0-9a-f]+ +R_386_/ && $3 != "R_386_RELATIVE" && $3 != "R_386_NONE" {print $3, $5}' | sort -u)
if [ -n "$bad" ]; then
    echo "$so: relocations the firmware loader cannot apply:" >&2
    echo "$bad" >&2
    exit 1
fi
if readelf -SW "$so" | grep -Eq '\.(init_array|ctors|fini_array|dtors) '; then
    echo "$so: static constructors or destructors, which a firmware image never runs" >&2
    exit 1
fi

case $kind in
    app) target=efi-app-ia32 ;;
    driver) target=efi-bsdrv-ia32 ;;
    *) echo "unknown image kind $kind" >&2; exit 2 ;;
esac
objcopy -j .text -j .sdata -j .data -j .dynamic -j .dynsym -j .rel -j .rela -j '.rel.*' \
    -j '.rela.*' -j .reloc --target "$target" "$so" "$out"
