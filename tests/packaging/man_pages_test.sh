#!/usr/bin/env bash
# The man pages render without a warning from man/groff, have the sections a
# reader looks for, and Loader(1) documents every slash option the window takes.
# Usage: man_pages_test.sh COMMAND_LINE_CPP PAGE...
set -uo pipefail
command_line_cpp=$1
shift
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for page in "$@"; do
  name=$(basename "$page")
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$name renders with warnings: $warnings"
  text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "$name has no $section"
  done
  for code in 0 1 2; do
    grep -qE "^ +$code +" <<<"$(awk '/^EXIT STATUS$/ { on = 1; next } /^[A-Z]/ { on = 0 } on' <<<"$text")" ||
      fail "$name: exit status $code is not described"
  done
done

loader_page=""
for page in "$@"; do [[ $(basename "$page") == Loader.1* ]] && loader_page=$page; done
if [ -n "$loader_page" ]; then
  options=$(grep -oE '\{"/[A-Z?]+", *Opt::' "$command_line_cpp" | grep -oE '/[A-Z?]+')
  [ "$(echo "$options" | wc -l)" -eq 13 ] || fail "expected the thirteen slash options in $command_line_cpp, got: $(echo $options)"
  text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$loader_page" 2>/dev/null)
  options_section=$(awk '/^OPTIONS$/ { on = 1; next } /^[A-Z]/ { on = 0 } on' <<<"$text")
  for option in $options; do
    # Each option opens an entry of its own: the word at the entry's indent.
    grep -qE "^ {7}([^ ].*, )?$(sed 's/?/\\?/' <<<"$option")( |,|$)" <<<"$options_section" ||
      fail "Loader(1) has no entry for $option"
  done
fi

[ "$failures" -eq 0 ] || exit 1
echo "man pages checked: $*"
