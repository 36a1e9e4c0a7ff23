#!/usr/bin/env bash
# Runs every script test: each tests/scripts/<area>/NAME.zk beside its
# NAME.expected, which holds the runner's exact outcome of `zelk NAME.zk` run
# from the script's own folder: its standard output, then, only when the exit
# status is not 0, a line "== exit N" followed by its standard error.
# Every script's --json output must also be well-formed (checked by
# json_check). Prints a diff for each failure and a closing count; exits
# non-zero when any script fails.
#
# usage: run_script_tests.sh ZELK JSON_CHECK [SCRIPTS_DIR]
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 ZELK JSON_CHECK [SCRIPTS_DIR]" >&2
  exit 2
fi
zelk=$(realpath "$1")
json_check=$(realpath "$2")
scripts_dir=$(realpath "${3:-$(dirname "$0")/scripts}")

# A script that runs away is cut off rather than hanging the test run.
limit=()
if command -v timeout >/dev/null; then limit=(timeout 60); fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0

while IFS= read -r -d '' script; do
  dir=$(dirname "$script")
  name=$(basename "$script" .zk)
  expected="$dir/$name.expected"
  report="$work/report"
  : >"$report"

  (cd "$dir" && "${limit[@]}" "$zelk" "$name.zk" </dev/null >"$work/out" 2>"$work/err")
  status=$?
  cp "$work/out" "$work/actual"
  if [ "$status" -ne 0 ]; then
    printf '== exit %d\n' "$status" >>"$work/actual"
    cat "$work/err" >>"$work/actual"
  fi
  if [ ! -f "$expected" ]; then
    echo "no $name.expected beside it" >>"$report"
  elif ! cmp -s "$expected" "$work/actual"; then
    echo "the outcome differs (- expected, + actual):" >>"$report"
    diff -u --label expected --label actual "$expected" "$work/actual" >>"$report"
  fi

  (cd "$dir" && "${limit[@]}" "$zelk" --json "$name.zk" </dev/null >"$work/json" 2>"$work/json-err")
  json_status=$?
  if [ "$json_status" -ne "$status" ]; then
    echo "--json exits with $json_status, the plain run with $status" >>"$report"
  fi
  if ! cmp -s "$work/err" "$work/json-err"; then
    echo "--json writes another standard error:" >>"$report"
    cat "$work/json-err" >>"$report"
  fi
  if ! "$json_check" "$json_status" <"$work/json" >"$work/check" 2>&1; then
    echo "--json output: $(cat "$work/check")" >>"$report"
  fi

  if [ -s "$report" ]; then
    echo "FAIL ${script#"$scripts_dir"/}"
    sed 's/^/    /' "$report"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
done < <(find "$scripts_dir" -name '*.zk' -type f -print0 | sort -z)

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
