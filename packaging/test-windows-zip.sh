#!/usr/bin/env bash
# Checks the Windows zip built in BUILD_WIN: qormml.exe, the README, the
# page on file safety it links to and the manual page as text, each text
# with CR LF line ends only, no README line that shows a picture the zip
# does not hold, and no link to a file it does not hold.
#   packaging/test-windows-zip.sh BUILD_WIN
set -euo pipefail
zip=$(ls "$1"/qormml-*-windows-x86_64.zip)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
top=$(basename "$zip" .zip)
listed=$(cd "$work/$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
expected="README.md docs/file-safety.md qormml.exe qormml.txt "
if [ "$listed" != "$expected" ]; then
    echo "the zip holds [$listed], not [$expected]" >&2
    exit 1
fi
for text in README.md docs/file-safety.md qormml.txt; do
    # Every line feed after a CR, and no line without one.
    if [ "$(tr -cd '\n' < "$work/$top/$text" | wc -c)" != "$(grep -c $'\r$' "$work/$top/$text")" ] ||
        grep -q $'\r\r' "$work/$top/$text"; then
        echo "$text in the zip is not CR LF text" >&2
        exit 1
    fi
done
if grep -q '^!\[' "$work/$top/README.md"; then
    echo "the zip's README shows pictures it does not hold" >&2
    exit 1
fi
# Every link leads within its text, or to a file the zip holds.
for text in README.md docs/file-safety.md; do
    for target in $(grep -o '\]([^)#][^)]*)' "$work/$top/$text" | sed 's/^](//; s/)$//; s/#.*//'); do
        if [ ! -f "$(dirname "$work/$top/$text")/$target" ]; then
            echo "$text in the zip links to $target, which the zip does not hold" >&2
            exit 1
        fi
    done
done
echo "the Windows zip: qormml.exe, and its README, file safety and manual page as CR LF text"
