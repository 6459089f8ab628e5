#!/bin/sh
# Fetches the Fredoka and Figtree typefaces (SIL Open Font License 1.1) from their npm
# packages and turns the Latin faces into .ttf files. Never fails the build: without
# network or tools the folder stays empty and the application falls back to system fonts.
out="$1"
cache="$2"
mkdir -p "$out" "$cache" || exit 0
if ls "$out"/*.ttf >/dev/null 2>&1; then
    exit 0
fi
if ! command -v npm >/dev/null 2>&1 || ! command -v woff2_decompress >/dev/null 2>&1; then
    echo "fonts: npm or woff2_decompress missing, the fallback fonts will be used"
    exit 0
fi
cd "$cache" || exit 0
for pkg in fredoka figtree; do
    if ! ls fontsource-"$pkg"-*.tgz >/dev/null 2>&1; then
        timeout 180 npm pack --silent "@fontsource/$pkg" >/dev/null 2>&1 ||
            echo "fonts: could not fetch @fontsource/$pkg, the fallback font will be used"
    fi
    tgz=$(ls fontsource-"$pkg"-*.tgz 2>/dev/null | head -n 1)
    [ -n "$tgz" ] || continue
    rm -rf "$pkg" && mkdir -p "$pkg" && tar xzf "$tgz" -C "$pkg" || continue
    for weight in 300 400 500 600 700; do
        src="$pkg/package/files/$pkg-latin-$weight-normal.woff2"
        [ -f "$src" ] || continue
        woff2_decompress "$src" >/dev/null 2>&1 || continue
        cp "${src%.woff2}.ttf" "$out/" 2>/dev/null
    done
    [ -f "$pkg/package/LICENSE" ] && cp "$pkg/package/LICENSE" "$out/LICENSE-$pkg.txt"
done
exit 0
