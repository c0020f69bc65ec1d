#!/usr/bin/env bash
# Installs the Debian package built in BUILD, converts the example song with
# the installed command, checks the manual page, and removes the package.
#   packaging/test-deb.sh BUILD
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")/.." && pwd)
package=$(ls "$build"/qormml_*_amd64.deb)

dpkg -i "$package"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/examples/TWINKLE.QOR" "$work/"
(cd "$work" && /usr/bin/qormml TWINKLE > console.txt)
cmp "$work/TWINKLE.MML" "$here/examples/TWINKLE.MML"
cmp "$work/console.txt" "$here/tests/golden/twinkle/stdout"
test -f /usr/share/man/man1/qormml.1
dpkg -r qormml
if [ -e /usr/bin/qormml ]; then
    echo "qormml still installed after dpkg -r" >&2
    exit 1
fi
echo "Debian package: installed, converted the example song, removed"
