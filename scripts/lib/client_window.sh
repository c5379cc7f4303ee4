# Driving the client's window from a script (the demo, the benchmarks);
# sourced after lab/lib.sh, with $build set. The client's log is
# vpn_corvex.log beside the executable (it runs with --enable_logging):
# $client_log, $build/dist's unless the caller set another.
client_log=${client_log:-$build/dist/vpn_corvex.log}
client_skin=$build/skin/skin.zip

# window_of CLASS: the visible window of X class CLASS, if any.
window_of() { xdotool search --onlyvisible --classname "^$1\$" 2>/dev/null | head -1; }

# wait_log TEXT [COUNT] [SECONDS]: the client's log holds TEXT COUNT times.
wait_log() {
  wait_until "${3:-30}" bash -c "[[ \$(grep -cF -- '$1' '$client_log') -ge ${2:-1} ]]"
}

# click CLASS LAYOUT ARGS...: a click in the middle of a control of LAYOUT
# (skinpoint's ARGS: NAME [TAB PAGE] or --row N) in the window of CLASS, at
# the window's scale.
click() {
  local class=$1 layout=$2 win point width layout_width x y
  shift 2
  win=$(window_of "$class")
  [[ -n $win ]] || { echo "no window $class" >&2; return 1; }
  point=$("$build/tools/skinpoint" "$client_skin" "$layout" "$@")
  layout_width=$("$build/tools/skinpoint" "$client_skin" "$layout" --width)
  width=$(xdotool getwindowgeometry --shell "$win" | sed -n 's/^WIDTH=//p')
  x=$((${point% *} * width / layout_width)) y=$((${point#* } * width / layout_width))
  xdotool mousemove --window "$win" "$x" "$y" sleep 0.2 click 1
}

# row_of GROUP: the position of location GROUP ("DEFree") in the last list.
row_of() {
  awk -v group="\" $1 " '/MainFrame: row / { rows[n++] = $0 }
    /MainFrame: list loaded/ { for (i = 0; i < n; i++) if (index(rows[i], group)) found = i; n = 0 }
    END { print found + 0 }' "$client_log"
}

# menu_click NAME: a click on item NAME of the open main menu (its width
# follows the language, its rows do not: the scale is the height's).
menu_click() {
  local win point height width y
  win=$(window_of MenuWnd)
  [[ -n $win ]] || { echo "no menu" >&2; return 1; }
  point=$("$build/tools/skinpoint" "$client_skin" menu.xml "$1")
  eval "$(xdotool getwindowgeometry --shell "$win" | grep -E '^(WIDTH|HEIGHT)=' | tr 'A-Z' 'a-z')"
  y=$((${point#* } * height / 289))
  xdotool mousemove --window "$win" $((width / 2)) "$y" sleep 0.3 click 1
}

# type_into CLASS LAYOUT FIELD TEXT: TEXT typed into an input of a window.
type_into() {
  click "$1" "$2" "$3" && xdotool type --delay 10 "$4"
}
