#!/usr/bin/env bash
# Renders tarsik.svg's shapes to the PNG sizes of the hicolor theme with ImageMagick's own drawing
# (no SVG renderer needed): drawn eight times larger, then scaled down for smooth edges.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
    big=$((size * 8))
    s=$(echo "$big / 32" | bc -l)
    p() { printf '%.2f' "$(echo "$1 * $s" | bc -l)"; }
    /usr/bin/convert -size "${big}x${big}" xc:none \
        -fill '#2E5B87' -stroke '#1B3A5C' -strokewidth "$(p 1)" \
        -draw "roundrectangle $(p 1),$(p 1) $(p 31),$(p 31) $(p 5),$(p 5)" \
        -stroke '#F2C14E' -strokewidth "$(p 4)" -draw "line $(p 17.5),$(p 17.5) $(p 25.5),$(p 25.5)" \
        -fill '#F2C14E' -stroke none \
        -draw "circle $(p 25.5),$(p 25.5) $(p 25.5),$(p 27.5)" \
        -fill '#2E5B87' -stroke '#F2C14E' -strokewidth "$(p 3)" \
        -draw "circle $(p 12.5),$(p 12.5) $(p 12.5),$(p 19.5)" \
        -fill white -stroke none \
        -draw "polygon $(p 8.5),$(p 9) $(p 16.5),$(p 9) $(p 16.5),$(p 11.5) $(p 13.75),$(p 11.5) $(p 13.75),$(p 17) $(p 11.25),$(p 17) $(p 11.25),$(p 11.5) $(p 8.5),$(p 11.5)" \
        -filter Lanczos -resize "${size}x${size}" -strip "PNG32:tarsik-$size.png"
done
