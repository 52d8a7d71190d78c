# The case runner of the source checks' own tests: each case of the array `cases`
# ("file|line it holds|expected", expected being pass or the one refusal line)
# lays that line down in a file of a fresh tree of `folders` and runs the check
# over the tree, which must pass it or refuse it with the refusal line followed by
# `summary`. Sourced by check_layers_test.sh and check_output_test.sh.
#   run_check_cases CHECK_SCRIPT SUMMARY FOLDER...
run_check_cases() {
  local check=$1 summary=$2
  shift 2
  local tree entry file line expected out status failures=0
  tree=$(mktemp -d)
  for entry in "${cases[@]}"; do
    IFS='|' read -r file line expected <<<"$entry"
    rm -rf "${tree:?}"/*
    for folder in "$@"; do mkdir -p "$tree/$folder"; done
    printf '// a source file\n%s\nint x;\n' "$line" >"$tree/$file"
    out=$(bash "$check" "$tree")
    status=$?
    if [ "$expected" = pass ]; then
      [ $status -eq 0 ] && continue
    elif [ $status -ne 0 ] && [ "$out" = "$expected"$'\n'"$summary" ]; then
      continue
    fi
    echo "FAIL: $file with '$line': status $status, output:"
    echo "$out"
    failures=$((failures + 1))
  done
  rm -rf "$tree"
  [ $failures -eq 0 ] && echo "all ${#cases[@]} cases as expected"
  return $((failures > 0))
}
