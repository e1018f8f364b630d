#!/usr/bin/env bash
# Runs every test with CTest (`make test`): a line of progress now and then,
# then CTest's own summary, whose last line is its closing one. The whole log
# is kept in LOG; when a test fails, its output is printed from there.
#
# usage: scripts/run-tests.sh HOST_BUILD_DIR LOG JOBS
set -uo pipefail
host=$1 log=$2 jobs=$3
log=$(realpath -m "$log")
total=$(cd "$host" && ctest -N | sed -n 's/^Total Tests: //p')
echo "running ${total:-the} tests (log: $log)"
(cd "$host" && ctest --output-on-failure -j"$jobs") > "$log" 2>&1 &
ctest_pid=$!
# Progress every tenth of the way, from the log CTest writes as it goes.
step=$(( ${total:-0} / 10 )); [ "$step" -gt 0 ] || step=100
next=$step
while kill -0 "$ctest_pid" 2>/dev/null; do
  sleep 1
  done_now=$(grep -c '^ *[0-9]*/[0-9]* Test *#' "$log" 2>/dev/null || true)
  if [ "${done_now:-0}" -ge "$next" ]; then
    failed=$(grep -c '^ *[0-9]*/[0-9]* Test *#.*\*\*\*' "$log" 2>/dev/null || true)
    echo "  $done_now/$total done${failed:+, $failed failed}" | sed 's/, 0 failed//'
    next=$(( (done_now / step + 1) * step ))
  fi
done
wait "$ctest_pid"
rc=$?
if [ "$rc" -ne 0 ]; then
  # The failures with their output: everything but the lines of passing tests.
  grep -v -e '^ *[0-9]*/[0-9]* Test *#.* Passed ' -e '^ *Start *[0-9]*: ' "$log" | sed -n '/^Test project/,$p' \
    | sed '/tests passed, .* tests failed out of/,$d'
fi
sed -n '/tests passed, .* tests failed out of/,$p' "$log"
[ "$rc" -eq 0 ] || echo "make test: failures above; the whole log is $log" >&2
exit "$rc"
