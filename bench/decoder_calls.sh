#!/usr/bin/env bash
# The system calls that decoder processes make once their sandbox is in
# place, counted, to hold the filter's list (src/platform/media/decoder/
# sandbox_linux.cpp) against. The tests run with a stand-in for the decoder
# program beside the test programs, where they look first, which runs the
# real one under strace -f; the calls of every thread after the filter's
# installation are counted. Tests that compare a decoder's process id fail
# meanwhile (the stand-in's is strace's): their calls count all the same.
# Writes bench/results/decoder-calls-BUILD.md.
# Usage: bench/decoder_calls.sh [CTEST_ARGUMENTS...]   (default: -L sound)
# QUIVANE_BENCH_BUILD picks the build folder: build-asan for the sanitizers' own calls.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUIVANE_BENCH_BUILD:-$root/build}
arguments=("$@")
if [ ${#arguments[@]} -eq 0 ]; then arguments=(-L sound); fi
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 1; }
[ -x "$build/quivane-decoder" ] || { echo "no $build/quivane-decoder: build first" >&2; exit 1; }

# shellcheck source=../scripts/sound_session.sh
source "$root/scripts/sound_session.sh" quivane-calls
export GST_REGISTRY="$run/gst-registry.bin"
gst-inspect-1.0 >/dev/null 2>&1 || true
export QT_QPA_PLATFORM=offscreen
if [[ $build == *asan* ]]; then
  export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:fast_unwind_on_malloc=0:intercept_tls_get_addr=0
  export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
fi
mkdir "$run/traces"
standIn=$build/tests/quivane-decoder
printf '#!/bin/sh\nexec strace -f -qq -o %s/t.$$ %s "$@"\n' "$run/traces" "$build/quivane-decoder" >"$standIn"
chmod +x "$standIn"
trap 'rm -f "$standIn"; cleanup' EXIT
(cd "$build" && ctest -j"$(nproc)" "${arguments[@]}" >/dev/null 2>&1) || true
rm -f "$standIn"
# The tests stop and kill what they take for a decoder, here its strace:
# the straces of this run left stopped are ended, each by its id.
for process in /proc/[0-9]*; do
  if tr '\0' ' ' 2>/dev/null <"$process/cmdline" | grep -q -- "strace -f -qq -o $run/traces/"; then
    kill -KILL "${process#/proc/}" 2>/dev/null || true
  fi
done

results=$root/bench/results
mkdir -p "$results"
out=$results/decoder-calls-$(basename "$build").md
{
  echo "# System calls of the decoder processes once sandboxed ($(basename "$build"))"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)," \
    "kernel $(uname -r), ctest ${arguments[*]}"
  echo
  python3 - "$run"/traces/* <<'PY'
import collections, re, sys
line_re = re.compile(r'^(\d+)\s+(.*)$')
call_re = re.compile(r'^(?:<\.\.\. )?([a-z_0-9]+)(?:\(| resumed>)')
calls, example = collections.Counter(), {}
processes = sandboxedProcesses = early = 0
for path in sys.argv[1:]:
    # One process per file: its ids mean nothing in the next one.
    group, sandboxed, pending = {}, set(), {}
    for raw in open(path, errors='replace'):
        m = line_re.match(raw)
        c = m and call_re.match(m.group(2))
        if not c:
            continue
        tid, rest, name = int(m.group(1)), m.group(2), c.group(1)
        if name == 'execve' and 'quivane-decoder' in rest:
            group[tid] = tid
            processes += 1
            continue
        owner = group.get(tid)
        if owner is None:
            continue
        if name in ('clone', 'clone3'):
            # A call cut by another thread's line is told in two halves.
            whole = (pending.pop(tid, '') if rest.startswith('<...') else '') + rest
            if '<unfinished' in rest:
                pending[tid] = rest
            done = re.search(r'= (\d+)\s*$', rest)
            if done and 'CLONE_THREAD' in whole:
                group[int(done.group(1))] = owner
                early += owner not in sandboxed
        if owner in sandboxed:
            calls[name] += 1
            example.setdefault(name, rest.strip()[:110])
        if re.match(r'(seccomp\(SECCOMP_SET_MODE_FILTER|prctl\(PR_SET_SECCOMP)', rest) and '= 0' in rest:
            sandboxedProcesses += owner not in sandboxed
            sandboxed.add(owner)
print(f'{processes} decoder processes, {sandboxedProcesses} sandboxed (the others ended before);'
      f' {early} threads started before the filter.')
print()
print('| call | times | for example |')
print('|---|---|---|')
for name, count in sorted(calls.items()):
    print(f'| {name} | {count} | `{example[name].replace("|", "/")}` |')
PY
  echo
  echo "Refused and told (\"system call N refused\"):"
  grep -ho 'system call [0-9]* refused' "$build/Testing/Temporary/LastTest.log" | sort | uniq -c || echo "none"
} >"$out"
cat "$out"
