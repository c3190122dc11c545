#!/bin/bash
# Maps a disc image as a Wine CD-ROM drive and runs a Windows program with the
# current directory as a drive of its own; the program's exit status is passed
# through.
#
# Sourced, it only defines map_wine_cdrom, which other scripts use to map their
# disc the same way.

# map_wine_cdrom LETTER DISC: maps DISC as CD-ROM drive LETTER: (lower case,
# no colon) in $WINEPREFIX, or ~/.local/share/drevik-wine when that is unset,
# and the current directory as D: (F: when LETTER is d). Creates the prefix on
# first use and exports WINEPREFIX and WINEDEBUG.
map_wine_cdrom() {
  local letter=$1 disc=$2
  export WINEPREFIX=${WINEPREFIX:-$HOME/.local/share/drevik-wine}
  export WINEDEBUG=${WINEDEBUG:--all}
  local devices=$WINEPREFIX/dosdevices
  local cd_root=$WINEPREFIX/drevik-cdroot  # the empty folder behind every CD-ROM letter
  local drives_key='HKLM\Software\Wine\Drives'

  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "wine-cdrom.sh: creating the Wine prefix $WINEPREFIX" >&2
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  mkdir -p "$cd_root"

  # Wine takes drive types from the registry when its server starts, so a change
  # of the CD-ROM letters needs a restart of the prefix's server.
  local restart=no link other work_letter=d
  for link in "$devices"/?:; do
    other=${link##*/}
    other=${other%:}
    if [[ $other != "$letter" && -L $link && $(readlink "$link") == "$cd_root" ]]; then
      rm -f "$link" "$link:"
      wine reg delete "$drives_key" /v "$other:" /f >/dev/null 2>&1 || true
      restart=yes
    fi
  done
  if ! grep -qi "^\"$letter:\"=\"cdrom\"" "$WINEPREFIX/system.reg"; then
    wine reg add "$drives_key" /v "$letter:" /d cdrom /f >/dev/null
    restart=yes
  fi
  ln -sfn "$cd_root" "$devices/$letter:"
  ln -sfn "$(realpath "$disc")" "$devices/$letter::"

  # The current directory as a drive of its own: volume questions about it then
  # meet a real drive rather than the Unix root (Z:).
  [[ $letter == d ]] && work_letter=f
  ln -sfn "$PWD" "$devices/$work_letter:"

  if [[ $restart == yes ]]; then
    wineserver -k 2>/dev/null || true
    wineserver -w
  fi
}

if [[ ${BASH_SOURCE[0]} != "$0" ]]; then
  return 0
fi
set -euo pipefail

usage() {
  cat <<USAGE
Usage: ${0##*/} [--letter X] DISC.iso PROGRAM.exe [ARGS...]

Maps DISC.iso as CD-ROM drive X: (default E:) in a Wine prefix and runs
PROGRAM.exe with ARGS from the current directory, which becomes drive D:
(or F: when the CD-ROM letter is D). The program's exit status is returned.

The prefix is \$WINEPREFIX, or ~/.local/share/drevik-wine when that is unset;
it is created on first use. CD-ROM letters mapped earlier by this script in
the same prefix are removed, so the program sees only DISC.iso.

Examples:
  ${0##*/} disc.iso build/win/drevik.exe
  ${0##*/} --letter g disc.iso build/win/tarbok.exe g:
USAGE
}

letter=e
while [[ $# -gt 0 ]]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --letter)
      [[ $# -ge 2 ]] || { usage >&2; exit 64; }
      letter=$2; shift 2 ;;
    --letter=*) letter=${1#--letter=}; shift ;;
    --) shift; break ;;
    -*) echo "${0##*/}: unknown option $1" >&2; usage >&2; exit 64 ;;
    *) break ;;
  esac
done
if [[ $# -lt 2 ]]; then
  usage >&2
  exit 64
fi
letter=${letter%:}
letter=${letter,,}
if [[ ! $letter =~ ^[a-y]$ || $letter == c ]]; then
  echo "${0##*/}: the CD-ROM letter must be one of A-Y other than C (C: and Z: are Wine's)" >&2
  exit 64
fi
disc=$1 program=$2
shift 2
[[ -f $disc ]] || { echo "${0##*/}: $disc is not a file" >&2; exit 66; }
[[ -f $program ]] || { echo "${0##*/}: $program is not a file" >&2; exit 66; }
command -v wine >/dev/null || { echo "${0##*/}: wine is not installed" >&2; exit 69; }
# Wine does not find a program named through ../ (c0000135): both paths are
# made absolute first.
disc=$(realpath "$disc")
program=$(realpath "$program")

map_wine_cdrom "$letter" "$disc"

status=0
wine "$program" "$@" || status=$?
exit "$status"
