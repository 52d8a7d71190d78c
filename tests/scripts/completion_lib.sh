# Shared by the bash completion checks. The checking script sets `program` (the
# command's name) and `complete_function` (the completion function of its
# script), defines reply_text (how the candidates in COMPREPLY are printed for
# comparison) and sources this file.
failures=0

complete_words() {  # complete_words WORD... -> the candidates for the last word
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  "$complete_function" 2>/dev/null
  reply_text
}

expect() {  # expect "WANTED" WORD...
  local wanted=$1
  shift
  local got
  got=$(complete_words "$@")
  if [[ $got != "$wanted" ]]; then
    echo "FAIL: $program $* -> '$got', wanted '$wanted'"
    failures=$((failures + 1))
  fi
}

# File names: each candidate is a whole name; readline is asked to treat them as
# file names, so that it quotes them, marks folders with '/' and puts a space
# after a file name only.
options_asked=()
compopt() {
  local IFS=' '
  options_asked+=("$*")
}

expect_names() {  # expect_names "NAME|NAME..." WORD... -> the candidates, sorted, joined by '|'
  local wanted=$1
  shift
  local got
  options_asked=()
  complete_words "$@" >/dev/null
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|')
  if [[ $got != "$wanted" ]]; then
    echo "FAIL: $program $* -> '$got', wanted '$wanted'"
    failures=$((failures + 1))
  fi
  if [[ ${options_asked[*]} != "-o filenames" ]]; then
    echo "FAIL: $program $* asks for completion options '${options_asked[*]}'"
    failures=$((failures + 1))
  fi
}

finish() {
  if ((failures)); then
    echo "$failures completion checks failed"
    exit 1
  fi
  echo "completion checks passed"
}
