#!/usr/bin/env bash
# screenshots.sh [language] [folder]: pictures of the main window empty,
# with the five sheets of the mock feeder and while the feeder runs again,
# the preferences and
# the save dialog, in one language (default de), taken from the built
# program with the mock scanner on a private 1280×800 screen with a window
# manager, the window filling the screen. Written to
# <folder>/<language>-{empty,main,scanning,preferences,save}.png (default
# docs/screenshots); the metainfo shows some of them.
set -euo pipefail
cd "$(dirname "$0")/.."
lang="${1:-de}"
out="${2:-docs/screenshots}"
bin=build/release/src/scanner
[ -x "$bin" ] || { echo "build first: bash scripts/build.sh release" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
locale=$(locale -a | grep -i "^${lang}_.*\.utf-\?8$" | head -n 1 || true)
# English needs no catalogue: any UTF-8 locale will do.
[ -n "$locale" ] || [ "$lang" != en ] || locale=C.UTF-8
[ -n "$locale" ] || { echo "no UTF-8 locale for $lang is installed" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
XVFB_SCREEN=1280x800x24 bash scripts/with-xvfb.sh bash -c '
  set -euo pipefail
  bin=$1 out=$2 lang=$3 locale=$4 home=$5
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
  export XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
  export GSETTINGS_BACKEND=memory GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1
  metacity --replace >/dev/null 2>&1 &
  wm=$!
  # The manager has taken the screen once it names its check window.
  for _ in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  # Waits until the screen stops changing.
  settle() {
    local before="" now
    for _ in $(seq 1 100); do
      sleep 0.3
      now=$(import -window root -depth 8 rgb:- 2>/dev/null | md5sum)
      [ "$now" = "$before" ] && return 0
      before=$now
    done
  }
  shoot() { settle; import -window root "$out/$lang-$1.png"; echo "$out/$lang-$1.png"; }
  # Starts the program with the mock feeder (five numbered sheets) as the
  # source, scanning at $1 dpi, and maximises its window.
  apps=""
  trap "kill \$apps $wm 2>/dev/null || true" EXIT
  start() {
    rm -rf "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"
    mkdir -p "$XDG_CONFIG_HOME/scanner"
    printf "{\"resolution\": %d, \"sources\": {\"mock\": \"Automatic Document Feeder\"}}\n" "$1" \
      >"$XDG_CONFIG_HOME/scanner/config.json"
    LANGUAGE="$lang" LANG="$locale" LC_ALL="$locale" "$bin" --mock 2>/dev/null &
    app=$!
    apps="$apps $app"
    win=$(timeout 60 xdotool search --sync --onlyvisible --pid "$app" --name "^Paperloom$" | head -n 1)
    xdotool windowactivate --sync "$win"
    # Maximised the way a user of metacity would (Alt+F10).
    xdotool key --clearmodifiers alt+F10
    xdotool mousemove 0 799
    settle
  }
  start 300
  shoot empty
  xdotool key --clearmodifiers ctrl+shift+s
  settle
  # The toasts of the scan are gone (five seconds).
  sleep 5.5
  shoot main
  xdotool key --clearmodifiers ctrl+comma
  shoot preferences
  xdotool key --clearmodifiers Escape
  settle
  xdotool windowactivate --sync "$win"
  xdotool key --clearmodifiers ctrl+s
  shoot save
  kill "$app"
  # A feeder at 600 dpi takes long enough to be seen at work.
  start 600
  xdotool key --clearmodifiers ctrl+shift+s
  sleep 2
  import -window root "$out/$lang-scanning.png"
  echo "$out/$lang-scanning.png"
' _ "$bin" "$out" "$lang" "$locale" "$home"
