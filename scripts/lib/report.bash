# Sourced by the scripts: where full logs go, and the quiet runners that
# show a person what went wrong and keep the rest in a log file.
#
#   log_dir            the folder of the full logs (STAGEGLASS_LOG_DIR, else build-logs/)
#   duration SECONDS   "7s", "3m 05s"
#   note TEXT          adds a line to the closing table's note of the step
#                      scripts/test is running (nothing when run alone)
#   run_ctest FOLDER LABEL      the unit tests; prints failures and the count only
#   run_js LABEL FILES...       a node:test run; prints failures, skips and one
#                               line a file, keeps the full TAP in the log folder
#   run_js_on NODE LABEL FILES...  the same on the Node program NODE
#   timed LABEL WHAT COMMAND... runs COMMAND between a start and an end line,
#                               the end line with the time it took

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
log_dir=${STAGEGLASS_LOG_DIR:-$project_root/build-logs}
[[ $log_dir == /* ]] || log_dir=$project_root/$log_dir
mkdir -p "$log_dir"

duration() {
  local s=$1
  if ((s < 60)); then printf '%ds' "$s"; else printf '%dm %02ds' $((s / 60)) $((s % 60)); fi
}

# A log's path as a person would type it from the project's folder.
shown() {
  local file=$1
  printf '%s' "${file#"$project_root"/}"
}

note() {
  [[ -n ${STAGEGLASS_STEP_NOTE:-} ]] && printf '%s\n' "$*" >> "$STAGEGLASS_STEP_NOTE"
  return 0
}

run_ctest() {
  local folder=$1 label=$2
  local log="$log_dir/$label.log" status=0
  ctest --test-dir "$folder" --output-on-failure --no-tests=error --parallel "$(nproc)" > "$log" 2>&1 || status=$?
  # A test line that is not "Passed" and the output that follows it, up to
  # the next test; then ctest's own summary.
  awk '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { show = ($0 !~ / Passed +[0-9.]+ sec/); if (show) print; next }
    /^ *Start +[0-9]+: / { show = 0; next }
    /tests passed, [0-9]+ tests? failed out of/ { summary = 1 }
    show || summary { print }
  ' "$log"
  local counts
  counts=$(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [[ -n $counts ]]; then
    local failed=${counts%% *} total=${counts##* }
    note "$label: $((total - failed)) passed, $failed failed"
  fi
  ((status == 0)) || echo "$label: full output in $(shown "$log")"
  return $status
}

run_js() {
  run_js_on node "$@"
}

# run_js_on NODE LABEL FILES...: the same, on another Node program.
run_js_on() {
  local node_program=$1 label=$2
  shift 2
  local tap="$log_dir/$label.tap" counts="$log_dir/$label.counts" status=0
  rm -f "$counts"
  STAGEGLASS_REPORT_COUNTS=$counts STAGEGLASS_REPORT_LABEL=$label \
    "$node_program" --expose-gc --test --test-concurrency="$(nproc)" \
    --test-reporter="$project_root/scripts/lib/js-reporter.mjs" --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$tap" "$@" || status=$?
  if [[ -s $counts ]]; then
    note "$label: $(cat "$counts")"
  fi
  echo "$label: full report in $(shown "$tap")"
  return $status
}

timed() {
  local label=$1 what=$2
  shift 2
  local started=$SECONDS status=0
  echo "$label: $what"
  # Started apart and waited for, so that a shell function given as COMMAND
  # still stops at its first failing command under set -e (a function run
  # as the left of || would not).
  "$@" &
  wait $! || status=$?
  if ((status == 0)); then
    echo "$label: $what: done in $(duration $((SECONDS - started)))"
  else
    echo "$label: $what: FAILED after $(duration $((SECONDS - started))) (status $status)" >&2
  fi
  return $status
}
