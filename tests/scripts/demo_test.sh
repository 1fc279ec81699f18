#!/usr/bin/env bash
# scripts/demo in a scratch tree with stand-ins for the package check and the
# build (a build that prints ninja's step lines, or fails): the step counter
# on a terminal and elsewhere, every run's build log kept, a failed build
# said; then with the real appliance tool, the updater's exit code passed on.
# demo_test.sh SOURCE_DIR APPLIANCE_SANDBOX
set -euo pipefail
src=$1
appliance=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$scratch/scripts" "$scratch/build/tests/sandbox"
cp "$src/scripts/demo" "$scratch/scripts/demo"
printf '#!/bin/sh\nexit 0\n' >"$scratch/scripts/install-deps"
echo 0 >"$scratch/build-status"
cat >"$scratch/scripts/build" <<'BUILD'
#!/usr/bin/env bash
for i in 1 2 3; do echo "[$i/3] Building CXX object step$i.cpp.o"; done
echo "step3.cpp: a compiler's message"
exit "$(cat "$(dirname "$0")/../build-status")"
BUILD
printf '#!/bin/sh\necho "the demo with: $*"\n' >"$scratch/build/tests/sandbox/appliance-sandbox"
chmod +x "$scratch/scripts/"* "$scratch/build/tests/sandbox/appliance-sandbox"
demo=$scratch/scripts/demo
log=$scratch/build/demo-build.log

# Not a terminal: a plain line at the first and the last step, the elapsed time.
out=$("$demo" 2>&1) || fail "the demo exited with $?"
lines=$'\n  build step 1 of 3, 0m0[0-9]s\n  build step 3 of 3, 0m0[0-9]s\nBuilt in 0m0[0-9]s\.\nthe demo with: demo$'
[[ $out =~ $lines ]] || fail "no step lines: $out"
[[ $out != *"step 2 of 3"* && $out != *"Building CXX"* ]] || fail "every step shown: $out"

# A second run: both builds' lines are in the log, each under its header.
"$demo" -- -h >/dev/null 2>&1 || fail "the second demo exited with $?"
[[ $(grep -c '^==== scripts/demo build, ' "$log") -eq 2 ]] || fail "not two headers: $(cat "$log")"
[[ $(grep -c '^\[3/3\] Building CXX object step3.cpp.o$' "$log") -eq 2 ]] || fail "a build's lines lost: $(cat "$log")"

# On a terminal: one line, redrawn at each step.
out=$(script -qec "$demo" /dev/null 2>&1) || fail "the demo on a terminal exited with $?"
redrawn=$'\r  build step 1 of 3, 0m0[0-9]s\e\\[K\r  build step 2 of 3, 0m0[0-9]s\e\\[K\r  build step 3 of 3, 0m0[0-9]s\e\\[K\r\n'
[[ $out =~ $redrawn ]] || fail "no redrawn step line: $(printf '%q' "$out")"

# A failed build: the demo stops, with the log's tail and its name.
echo 2 >"$scratch/build-status"
status=0
out=$("$demo" 2>&1) || status=$?
[[ $status -eq 1 ]] || fail "a failed build exited with $status"
[[ $out == *$'step3.cpp: a compiler\'s message\nThe build failed after 0m0'?"s; the whole log is in $log." ]] ||
  fail "the failure not said: $out"

# With ARGS the demo exits with the updater's code: 255 for an option error.
echo 0 >"$scratch/build-status"
ln -sf "$appliance" "$scratch/build/tests/sandbox/appliance-sandbox"
status=0
out=$("$demo" -- -k middle 2>&1) || status=$?
[[ $status -eq 255 ]] || fail "demo -- -k middle exited with $status: $out"
[[ $out == *"-- exit code 255: UPDT_FAILED: option error"* ]] || fail "no exit code line: $out"

((failures == 0)) && echo "all passed"
exit $((failures > 0))
