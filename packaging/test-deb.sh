#!/usr/bin/env bash
# Checks the Debian package built in BUILD with lintian (any error or
# warning fails, beyond the documented override), installs it, converts the
# example song with the installed command, checks the manual page, and
# removes the package.
#   packaging/test-deb.sh BUILD
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")/.." && pwd)
package=$(ls "$build"/qormml_*_amd64.deb)

# lintian warns on its own that it runs as root; only its tags count.
tags=$(lintian --fail-on error,warning "$package" 2> /dev/null) || { echo "$tags" >&2; exit 1; }
if [ -n "$tags" ]; then
    echo "lintian: $tags" >&2
    exit 1
fi
echo "lintian: no errors or warnings"

dpkg -i "$package"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/examples/TWINKLE.QOR" "$work/"
(cd "$work" && /usr/bin/qormml TWINKLE > console.txt)
cmp "$work/TWINKLE.MML" "$here/examples/TWINKLE.MML"
cmp "$work/console.txt" "$here/tests/golden/twinkle/stdout"
test -f /usr/share/man/man1/qormml.1.gz
test -f /usr/share/doc/qormml/copyright
dpkg -r qormml
if [ -e /usr/bin/qormml ]; then
    echo "qormml still installed after dpkg -r" >&2
    exit 1
fi
echo "Debian package: installed, converted the example song, removed"
