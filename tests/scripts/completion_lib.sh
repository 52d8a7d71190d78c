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

finish() {
  if ((failures)); then
    echo "$failures completion checks failed"
    exit 1
  fi
  echo "completion checks passed"
}
