#!/usr/bin/env bash
# The man page and the bash completion of varo against the options the built
# program really takes: every command and option documented and completed, and
# nothing documented for an existing command that it does not take.
# Usage: cli_docs_test.sh VARO MAN_PAGE COMPLETION
set -uo pipefail
varo=$1 man_page=$2 completion=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The list ends at the first blank line (the footer follows).
commands=$("$varo" --help | awk '/^Subcommands:/ { on = 1; next } on && !NF { exit } on { print $1 }')
[ -n "$commands" ] || { echo "FAIL: no commands in varo --help"; exit 1; }

# Long options a command's --help lists, sorted, without --help.
program_options() {
  "$varo" "$1" --help | grep -oE '^ +(-[a-zA-Z], ?)?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+' |
    grep -vx -- --help | sort -u
}
# Long options named in the command's section of the man page (.SS "varo CMD ..." up to the next section).
man_options() {
  awk -v cmd="$1" '
    /^\.S[SH] / { on = ($0 ~ "^\\.SS \"varo " cmd "[ \"]") ; next }
    on { print }' "$man_page" | sed 's/\\-/-/g' | grep -oE -- '--[a-z0-9-]+' | sort -u
}

# shellcheck source=/dev/null
source "$completion"
declare -F _varo >/dev/null || { echo "FAIL: the completion defines no _varo"; exit 1; }
for cmd in $commands; do
  want=$(program_options "$cmd")
  got=$(man_options "$cmd")
  [ -n "$got" ] || grep -q "^\.SS \"varo $cmd[ \"]" "$man_page" || fail "man page: no section for varo $cmd"
  missing=$(comm -23 <(echo "$want") <(echo "$got"))
  stale=$(comm -13 <(echo "$want") <(echo "$got"))
  [ -z "$missing" ] || fail "man page, varo $cmd: undocumented" $missing
  [ -z "$stale" ] || fail "man page, varo $cmd: documented but not taken" $stale

  [[ " $_varo_commands " == *" $cmd "* ]] || fail "completion: no command $cmd"
  completed=$(_varo_options "$cmd" | tr ' ' '\n' | grep -v '^$' | sort -u)
  [ "$completed" == "$want" ] ||
    fail "completion, varo $cmd: offers [$(echo $completed)], the program takes [$(echo $want)]"
done
for word in --version --help; do
  grep -q -- "${word//-/\\\\-}" "$man_page" || fail "man page: no $word"
done

# The completion itself, as bash calls it.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _varo
  printf '%s\n' "${COMPREPLY[@]}"
}
expect_completion() {  # EXPECTED WORD... : EXPECTED must be among the answers
  local expected=$1
  shift
  # Read whole first: grep -q would stop early and pipefail would count the writer's broken pipe.
  local answers
  answers=$(complete_line "$@")
  grep -qx -- "$expected" <<<"$answers" || fail "completing [$*]: no $expected among [$(tr '\n' ' ' <<<"$answers")]"
}
expect_completion update varo up
expect_completion --version varo --v
expect_completion --hangup-after varo sim --hang
expect_completion --json varo update --package fw.frm --j
expect_completion 2 varo regs --port /dev/ttyS0 --parity ""
expect_completion builtin varo inspect ""
[ -z "$(complete_line varo sim --ident "")" ] || fail "completing a value of --ident offers words"

[ "$failures" -eq 0 ] || exit 1
echo "varo's man page and completion cover: $(echo $commands)"
