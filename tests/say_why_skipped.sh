#!/bin/sh
# The run's last test: lists each test that the run skipped, with its
# reason, one a line, from FILE, where the skipped tests left them.
#   tests/say_why_skipped.sh FILE
# ctest shows a passing test's output only when asked (-V), and a skip only
# as "***Skipped", so the list goes straight to ctest's own output, just
# before the summary it prints next, where its "did not run" list ends the
# run. That output is ctest's standard output, reached as the parent's: a
# pipe or a terminal takes lines from anyone; a file only where it was opened
# to append, since ctest would write over them otherwise. Elsewhere the list
# stays in this test's output and in FILE.
file=$1
if [ -s "$file" ]; then
    list=$(printf 'Skipped, and why (%s):\n' "$file"; sort "$file" | sed 's/^/    /')
else
    list="No test skipped."
fi
ctest=/proc/$PPID/fd/1
reachable=false
if [ "$(cat "/proc/$PPID/comm" 2> /dev/null)" = ctest ]; then
    if [ -p "$ctest" ] || [ -c "$ctest" ]; then
        reachable=true
    elif [ -f "$ctest" ]; then
        flags=$(awk '/^flags:/ { print $2 }' "/proc/$PPID/fdinfo/1")
        [ $((0$flags & 02000)) -ne 0 ] && reachable=true # O_APPEND
    fi
fi
if $reachable && printf '%s\n' "$list" >> "$ctest" 2> /dev/null; then
    exit 0
fi
printf '%s\n' "$list"
