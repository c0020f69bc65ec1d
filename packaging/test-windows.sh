#!/usr/bin/env bash
# Runs the end-to-end tests against the Windows build under wine, on a wine
# prefix of its own that it sets up on first use.
#   packaging/test-windows.sh [BUILD_WIN] [BUILD]
# BUILD_WIN holds qormml.exe (the Windows build); BUILD holds the tests,
# build/tests/qormml_tests, from the Linux build (the README's second
# command).
set -euo pipefail
build_win=$(cd "${1:-build-win}" && pwd)
build=$(cd "${2:-build}" && pwd)

# No .NET or HTML engines: nothing here needs them, and their set-up would
# only slow the prefix down.
export WINEPREFIX="$build_win/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver
# Debian's wine has no preloader to hold the fixed Windows addresses free, so
# with address randomisation a process now and then cannot start ("failed to
# map the shared user data", status 1): run it with randomisation off.
wine=(/usr/bin/setarch "$(uname -m)" -R /usr/lib/wine/wine64)
# The first run sets up the wine prefix; wait until its set-up processes and
# server are gone, then keep one server up for the whole suite, so that no
# client starts while a server shuts down ("Connection reset by peer").
"${wine[@]}" "$build_win/qormml.exe" > /dev/null 2>&1 || true
timeout 120 "$wineserver" -w || true
"$wineserver" -p < /dev/null > /dev/null 2>&1 || true
trap '"$wineserver" -k > /dev/null 2>&1 || true' EXIT
QORMML_TEST_COMMAND="${wine[*]} $build_win/qormml.exe" \
    "$build/tests/qormml_tests" --gtest_filter='Command/*:Runs/*:Truncation.*:FileSafety.Concurrent*:Windows/*:WindowsFiles.*' --gtest_brief=1
