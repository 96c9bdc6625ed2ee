#!/usr/bin/env bash
# Remakes docs/screenshots: the main window and the Image Manager on a demo disk (and, at
# scale 1, the error box of a file that is no image), in
# English, Traditional Chinese and Japanese, at scale 1 and 2, under Xvfb with openbox.
# Needs xvfb, openbox, xdotool and imagemagick; run after scripts/build.sh release.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$root/build/release/src
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
display=:$((50 + RANDOM % 40))

disk=$work/demo.img
"$bin/cli/imgmgr" mkdisk --kind fixed --dvd-signature --partitions 7 --partition-size 2200000 "$disk" >/dev/null
mkdir -p "$work/a" "$work/b"
head -c 3000000 /dev/urandom >"$work/a/data.bin"
head -c 9000000 /dev/urandom >"$work/b/data.bin"
genisoimage -quiet -V MASTER_A -o "$work/master-a.iso" "$work/a"
genisoimage -quiet -V TRAINING -o "$work/training.iso" "$work/b"
"$bin/cli/imgmgr" load 1 "$work/master-a.iso" --disk "$disk" --yes >/dev/null
"$bin/cli/imgmgr" load 3 "$work/training.iso" --disk "$disk" --yes >/dev/null
"$bin/cli/imgmgr" title 1 --disk "$disk" --title MASTER-A1 --subtitle1 "Release 4.2" \
  --comment "Customer master, checked 12 Dec, 500 copies ordered"
"$bin/cli/imgmgr" title 3 --disk "$disk" --title TRAINING --comment "Onboarding disc, week 1"

head -c 100000 /dev/urandom >"$work/noise.rur"

mkdir -p docs/screenshots
for entry in C.UTF-8:en zh_TW.UTF-8:zh_TW ja_JP.UTF-8:ja_JP; do
  for scale in 1 2; do
    name=docs/screenshots/${entry##*:}-${scale}x
    Xvfb "$display" -screen 0 1400x1000x24 >/dev/null 2>&1 & xvfb=$!
    sleep 1
    DISPLAY=$display openbox >/dev/null 2>&1 & wm=$!
    sleep 1
    DISPLAY=$display LANG=${entry%%:*} LC_ALL=${entry%%:*} QT_SCALE_FACTOR=$scale XDG_CONFIG_HOME=$work/config \
      "$bin/gui/image-manager" --disk "$disk" >/dev/null 2>&1 & app=$!
    # Each window is waited for, then given a moment to paint: a busy machine starts slowly.
    DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible --name "Image Manager" >/dev/null
    sleep 2
    DISPLAY=$display import -window root "$work/main.png"
    DISPLAY=$display xdotool key Return  # the first disk has the keyboard: Enter opens it
    DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible --name "demo[.]img" >/dev/null
    sleep 2
    DISPLAY=$display import -window root "$work/manager.png"
    if [ "$scale" = 1 ]; then
      # A file that is no image: the error box keeps its message and says why below it.
      DISPLAY=$display xdotool key Tab space  # from the list, Tab reaches Load From .RUR file
      sleep 3
      DISPLAY=$display xdotool type --delay 20 "$work/noise.rur"
      DISPLAY=$display xdotool key Return
      sleep 3
      DISPLAY=$display import -window root "$work/error.png"
      convert "$work/error.png" -trim +repage -strip "$name-error.png"
    fi
    kill $app $wm $xvfb
    wait $app $wm $xvfb 2>/dev/null || true
    convert "$work/main.png" -trim +repage -strip "$name-main.png"
    convert "$work/manager.png" -trim +repage -strip "$name-manager.png"
  done
done
