#!/usr/bin/env bash
# Regenerates the pictures, fonts and icons kept in the repository. The build
# uses the committed files and never runs this; run it by hand after changing
# a drawing, then commit what it wrote. The same tools and packages give the
# same bytes on every run.
#
# Debian packages it expects (it installs nothing):
#   imagemagick      convert (ImageMagick 6)
#   libavif-bin      avifenc
#   python3          /usr/bin/python3, for the ICNS container
#   fonts-comfortaa  Comfortaa-Light.ttf  -> src/font/Login/Header.otf
#   fonts-oxygen     Oxygen-Sans.ttf      -> src/font/Login/paragraph.ttf
#   fonts-lobster    lobster.otf          -> src/font/Login/New/OrangeAvenueDEMO-Regular.otf
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ASSETS=$ROOT/src/assets
FONTS=$ROOT/src/font/Login
ICONS=$ROOT/native/icons

# ImageMagick 7's magick where present, else Debian's convert by its full path
# rather than whatever an earlier PATH entry might shadow it with.
if command -v magick >/dev/null 2>&1; then
    IM=(magick)
else
    IM=(/usr/bin/convert)
fi
AVIFENC=/usr/bin/avifenc
PYTHON=/usr/bin/python3

for tool in "${IM[0]}" "$AVIFENC" "$PYTHON"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing tool: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# One thread and no timestamps keep the output byte-identical between runs.
im() { "${IM[@]}" -limit thread 1 "$@"; }
PNG_OPTS=(-define "png:exclude-chunk=date,tIME,tEXt,zTXt,iTXt" -depth 8)

mkdir -p "$ASSETS" "$FONTS/New" "$ICONS"

# ---------------------------------------------------------------- logo / icons

# The product mark: a blue rounded square with a white "V", drawn at 512 px;
# every smaller icon is scaled from it so they all match.
logo_512() {
    local out=$1
    im -size 512x512 xc:none -fill white \
        -draw "roundrectangle 24,24 487,487 104,104" "$WORK/logo-mask.png"
    im -size 512x512 gradient:'#2979FF'-'#1A50E0' \
        "$WORK/logo-mask.png" -alpha off -compose CopyOpacity -composite \
        -stroke white -strokewidth 52 -fill none \
        -draw "stroke-linecap round stroke-linejoin round polyline 150,160 256,368 362,160" \
        "${PNG_OPTS[@]}" "PNG32:$out"
}

scaled_icon() {
    local size=$1 out=$2
    im "$ICONS/window.png" -filter Lanczos -resize "${size}x${size}" \
        "${PNG_OPTS[@]}" "PNG32:$out"
}

make_icons() {
    logo_512 "$ICONS/window.png"
    scaled_icon 32 "$ICONS/32x32.png"
    scaled_icon 128 "$ICONS/128x128.png"
    scaled_icon 256 "$ICONS/128x128@2x.png"

    local s
    for s in 16 24 48 64; do
        scaled_icon "$s" "$WORK/icon-$s.png"
    done
    im "$ICONS/128x128@2x.png" "$ICONS/128x128.png" "$WORK/icon-64.png" \
        "$WORK/icon-48.png" "$ICONS/32x32.png" "$WORK/icon-24.png" "$WORK/icon-16.png" \
        "$ICONS/icon.ico"

    # ImageMagick 6 cannot write ICNS; the container is only typed, sized PNG blocks.
    "$PYTHON" - "$ICONS/icon.icns" \
        icp4 "$WORK/icon-16.png" \
        icp5 "$ICONS/32x32.png" \
        ic07 "$ICONS/128x128.png" \
        ic08 "$ICONS/128x128@2x.png" \
        ic09 "$ICONS/window.png" <<'PY'
import struct, sys
out, pairs = sys.argv[1], sys.argv[2:]
body = b""
for kind, path in zip(pairs[0::2], pairs[1::2]):
    with open(path, "rb") as f:
        data = f.read()
    body += kind.encode("ascii") + struct.pack(">I", len(data) + 8) + data
with open(out, "wb") as f:
    f.write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
}

# ---------------------------------------------------------------- rocket.gif

# 36 frames: the rocket bobs once up and down, sways a little and its flame
# flickers. The picture is shown 80 px wide, so flat shapes read best.
make_rocket() {
    local frames=()
    local i
    for ((i = 0; i < 36; i++)); do
        local params dy tilt flame
        params=$(awk -v i="$i" 'BEGIN {
            pi = atan2(0, -1); t = 2 * pi * i / 36
            printf "%.1f %.2f %.1f", 14 * sin(t), 3 * sin(t + pi / 2),
                70 + 14 * sin(3 * t) + 8 * sin(7 * t + 1)
        }')
        read -r dy tilt flame <<<"$params"
        local f1 f2 f3
        f1=$(awk -v l="$flame" 'BEGIN { printf "%.1f %.1f", 350 + 0.6 * l, 350 + l }')
        f2=$(awk -v l="$flame" 'BEGIN { printf "%.1f %.1f", 350 + 0.45 * l, 350 + 0.72 * l }')
        f3=$(awk -v l="$flame" 'BEGIN { printf "%.1f %.1f", 350 + 0.3 * l, 350 + 0.45 * l }')
        read -r o_ctrl o_tip <<<"$f1"
        read -r m_ctrl m_tip <<<"$f2"
        read -r i_ctrl i_tip <<<"$f3"
        cat >"$WORK/rocket.mvg" <<MVG
viewbox 0 0 498 498
push graphic-context
  translate 249,249
  translate 0,$dy
  rotate $tilt
  translate -249,-249
  stroke-linejoin round
  stroke none
  fill '#FF7A1A'
  path 'M 218,346 Q 226,$o_ctrl 249,$o_tip Q 272,$o_ctrl 280,346 Z'
  fill '#FFB02E'
  path 'M 228,346 Q 235,$m_ctrl 249,$m_tip Q 263,$m_ctrl 270,346 Z'
  fill '#FFF3B0'
  path 'M 238,346 Q 242,$i_ctrl 249,$i_tip Q 256,$i_ctrl 260,346 Z'
  stroke '#0C1A36'
  stroke-width 7
  fill '#5B6B8C'
  path 'M 214,326 L 284,326 L 276,352 L 222,352 Z'
  fill '#E53935'
  path 'M 202,250 C 170,270 150,300 146,360 L 206,326 Z'
  path 'M 296,250 C 328,270 348,300 352,360 L 292,326 Z'
  fill '#F4F7FF'
  path 'M 196,160 L 302,160 C 308,220 306,280 294,330 L 204,330 C 192,280 190,220 196,160 Z'
  fill '#E53935'
  path 'M 249,66 C 284,92 300,128 302,160 L 196,160 C 198,128 214,92 249,66 Z'
  path 'M 236,326 L 262,326 L 262,374 C 262,380 236,380 236,374 Z'
  fill '#2979FF'
  stroke-width 8
  circle 249,222 249,254
  stroke none
  fill '#9CC3FF'
  circle 238,211 238,222
pop graphic-context
MVG
        im -size 498x498 xc:none -draw "$(<"$WORK/rocket.mvg")" \
            -channel A -threshold 50% +channel "$WORK/rocket-$i.png"
        frames+=("$WORK/rocket-$i.png")
    done
    im -dispose Background -delay 5 "${frames[@]}" -loop 0 \
        +dither -colors 32 "$ASSETS/rocket.gif"
}

# ---------------------------------------------------------------- Schoolbus.gif

# 4 frames: the wheels have four spokes, so a quarter turn in four steps loops
# seamlessly; the body bounces by two pixels on alternate frames.
make_bus() {
    local frames=()
    local i
    for ((i = 0; i < 4; i++)); do
        local angle=$((i * 22)) bounce=$(((i % 2) * 2))
        cat >"$WORK/bus.mvg" <<MVG
viewbox 0 0 512 256
stroke-linejoin round
stroke none
fill '#9CC3FF'
roundrectangle 6,150 30,156 3,3
roundrectangle 0,170 22,176 3,3
roundrectangle 10,190 34,196 3,3
push graphic-context
  translate 0,$bounce
  stroke '#0C1A36'
  stroke-width 6
  fill '#FFC107'
  path 'M 48,60 Q 48,40 68,40 L 380,40 Q 400,40 404,60 L 414,112 L 458,122 Q 472,126 472,142 L 472,196 Q 472,206 462,206 L 52,206 Q 42,206 42,196 L 42,70 Z'
  fill '#BFE3FF'
  roundrectangle 66,62 118,108 6,6
  roundrectangle 132,62 184,108 6,6
  roundrectangle 198,62 250,108 6,6
  roundrectangle 264,62 316,108 6,6
  path 'M 336,62 L 384,62 Q 390,62 392,70 L 400,108 L 336,108 Z'
  fill '#FFE082'
  roundrectangle 404,130 432,196 4,4
  stroke none
  fill '#0C1A36'
  rectangle 44,132 470,142
  rectangle 44,162 470,168
  fill '#FFF59D'
  circle 462,152 462,160
  fill '#E53935'
  roundrectangle 44,176 60,188 3,3
pop graphic-context
MVG
        local w
        for w in 132 380; do
            cat >>"$WORK/bus.mvg" <<MVG
push graphic-context
  translate $w,206
  stroke '#0C1A36'
  stroke-width 6
  fill '#263238'
  circle 0,0 0,34
  fill '#B0BEC5'
  circle 0,0 0,17
  rotate $angle
  stroke '#263238'
  stroke-width 5
  line -17,0 17,0
  line 0,-17 0,17
  stroke none
  fill '#0C1A36'
  circle 0,0 0,5
pop graphic-context
MVG
        done
        im -size 512x256 xc:none -draw "$(<"$WORK/bus.mvg")" \
            -channel A -threshold 50% +channel "$WORK/bus-$i.png"
        frames+=("$WORK/bus-$i.png")
    done
    im -dispose Background -delay 12 "${frames[@]}" -loop 0 \
        +dither -colors 32 "$ASSETS/Schoolbus.gif"
}

# ---------------------------------------------------------------- firsttagbg

# Night sky behind the sign-in panels: a deep blue gradient, soft glows and a
# seeded star field (bash's own LCG, so no tool's random numbers are involved).
make_background() {
    local w=1366 h=544
    im -size ${w}x${h} gradient:'#0A1E4A'-'#020817' "$WORK/sky.png"

    glow() { # colour, width, height, strength, output
        im -size 1000x1000 radial-gradient:white-black -evaluate pow 2 \
            \( -size 1000x1000 xc:"$1" \) -compose Multiply -composite \
            -evaluate multiply "$4" -resize "${2}x${3}!" "$5"
    }
    glow '#2A5CE0' 1000 900 0.6 "$WORK/glow-blue.png"
    glow '#6A34C0' 820 760 0.5 "$WORK/glow-violet.png"
    glow '#18A0C8' 1500 520 0.3 "$WORK/glow-cyan.png"

    # The dark cap of a planet along the bottom edge, its rim lit from behind.
    im -size ${w}x${h} xc:black -fill none -stroke '#4F8BFF' -strokewidth 6 \
        -draw "circle 1060,1290 1060,520" -blur 0x14 -evaluate multiply 1.6 "$WORK/rim.png"
    local planet="fill '#030A1C' stroke '#7FB0FF' stroke-width 2 circle 1060,1290 1060,520"

    local seed=20240611
    rnd() { seed=$(((seed * 1103515245 + 12345) % 2147483648)); REPLY=$((seed >> 8)); }

    : >"$WORK/stars.mvg"
    : >"$WORK/bright.mvg"
    local n x y r a
    for ((n = 0; n < 420; n++)); do
        rnd; x=$((REPLY % w))
        rnd; y=$((REPLY % h))
        rnd; r=$((REPLY % 10))
        rnd; a=$((35 + REPLY % 65))
        if ((r < 7)); then
            echo "fill rgba(210,225,255,0.$(printf %02d $a)) circle $x,$y $x,$((y + 1))" >>"$WORK/stars.mvg"
        elif ((r < 9)); then
            echo "fill rgba(220,232,255,0.$(printf %02d $a)) circle $x.5,$y.5 $x.5,$((y + 2))" >>"$WORK/stars.mvg"
        else
            echo "fill white circle $x,$y $x,$((y + 2))" >>"$WORK/bright.mvg"
        fi
    done

    im -size ${w}x${h} xc:black -stroke none -draw "$(<"$WORK/bright.mvg")" \
        -blur 0x4 -evaluate multiply 2.2 "$WORK/halo.png"

    im "$WORK/sky.png" \
        "$WORK/glow-blue.png" -geometry -200-380 -compose Screen -composite \
        "$WORK/glow-violet.png" -geometry +820-330 -compose Screen -composite \
        "$WORK/glow-cyan.png" -geometry -60+330 -compose Screen -composite \
        "$WORK/halo.png" -compose Screen -composite \
        -compose Over -stroke none -draw "$(<"$WORK/stars.mvg")" -draw "$(<"$WORK/bright.mvg")" \
        "$WORK/rim.png" -compose Screen -composite \
        -compose Over -draw "$planet" \
        -alpha off "${PNG_OPTS[@]}" "PNG24:$WORK/firsttagbg.png"

    im "$WORK/firsttagbg.png" -strip -sampling-factor 4:2:0 -quality 90 \
        "$ASSETS/firsttagbg.jpg"
    "$AVIFENC" --jobs 1 --speed 6 --min 18 --max 30 --yuv 420 --ignore-exif --ignore-xmp \
        "$WORK/firsttagbg.png" "$ASSETS/firsttagbg.avif" >/dev/null
}

# ---------------------------------------------------------------- SVGs

make_svgs() {
    cat >"$ASSETS/javascript.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <rect width="32" height="32" rx="4" fill="#F0DB4F"/>
  <g fill="none" stroke="#323330" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round">
    <path d="M15 15v9.2q0 2.8-2.7 2.8q-1.8 0-2.8-1.6"/>
    <path d="M27 16.6q-1-1.6-3.2-1.6q-3.3 0-3.3 2.6q0 2.1 3.1 3q3.6 1 3.6 3.6q0 2.8-3.4 2.8q-2.6 0-3.8-1.8"/>
  </g>
</svg>
SVG

    cat >"$ASSETS/shell-logo.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="206" height="231" viewBox="0 0 206 231">
  <defs>
    <linearGradient id="face" x1="0" y1="0" x2="0.4" y2="1">
      <stop offset="0" stop-color="#2979FF"/>
      <stop offset="1" stop-color="#1A50E0"/>
    </linearGradient>
    <linearGradient id="edge" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#00E5A0"/>
      <stop offset="1" stop-color="#1E64F0"/>
    </linearGradient>
  </defs>
  <path d="M103 10L193 62V169L103 221L13 169V62Z" fill="url(#face)" stroke="url(#edge)" stroke-width="14" stroke-linejoin="round"/>
  <path d="M103 58L152 86V145L103 173L54 145V86Z" fill="none" stroke="#FFFFFF" stroke-opacity="0.35" stroke-width="6" stroke-linejoin="round"/>
  <circle cx="103" cy="115.5" r="22" fill="#FFFFFF"/>
</svg>
SVG
}

# ---------------------------------------------------------------- fonts

copy_font() {
    local from=$1 to=$2 magic=$3
    [[ -f $from ]] || { echo "missing font: $from (install its package)" >&2; exit 1; }
    [[ $(head -c4 "$from" | od -An -tx1 | tr -d ' \n') == "$magic" ]] ||
        { echo "unexpected outline format: $from" >&2; exit 1; }
    cp "$from" "$to"
}

make_fonts() {
    # Header.otf carries TrueType outlines under its historical name; the
    # third font must be CFF ("OTTO").
    copy_font /usr/share/fonts/truetype/comfortaa/Comfortaa-Light.ttf "$FONTS/Header.otf" 00010000
    copy_font /usr/share/fonts/truetype/oxygen/Oxygen-Sans.ttf "$FONTS/paragraph.ttf" 00010000
    copy_font /usr/share/fonts/opentype/lobster/lobster.otf "$FONTS/New/OrangeAvenueDEMO-Regular.otf" 4f54544f
}

make_icons
make_rocket
make_bus
make_background
make_svgs
make_fonts
echo "assets written under $ROOT"
