#!/usr/bin/env bash
# Checks what the README tells a user against the built command: its first
# screen, the example's console and MML file as the README shows them, the
# recipes for many songs, each of its names that trap, and what a second
# run does to an edited MML file. Each command is looked up in the README
# as written, then run in a folder of songs of its own; its status and the
# files it leaves must be the ones the README says.
#   packaging/check-readme.sh QORMML
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
qormml=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readme=$here/README.md
example=$here/examples/TWINKLE.QOR
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The commands call it by the name an installed command has.
mkdir "$work/bin"
ln -s "$qormml" "$work/bin/qormml"
export PATH="$work/bin:$PATH"
failures=0

fail() {
    echo "README: $*" >&2
    failures=$((failures + 1))
}

# The README's plain code block N (not an sh one), as text.
plain_block() {
    awk -v n="$1" '
        /^```/ { if (open) { open = inside = 0 } else { open = 1; inside = ($0 == "```" && ++block == n) } next }
        inside' "$readme"
}

# The first screen, its first 40 lines: the two commands for a fresh
# machine (the first converting through iconv), the install, and a
# conversion with the installed command.
first_screen=$(head -n 40 "$readme")
for said in "$("$here/packaging/readme-command.sh" 1)" "$("$here/packaging/readme-command.sh" 2)" \
    "cmake --install build" "cd examples && qormml TWINKLE | iconv -f CP932 -t UTF-8"; do
    grep -qxF -- "$said" <<< "$first_screen" || fail "the first 40 lines have no line \`$said\`"
done
[[ $("$here/packaging/readme-command.sh" 1) == *"| iconv -f CP932 -t UTF-8)" ]] ||
    fail "the first command does not show the console through iconv"

# The example: the console through iconv, and the MML file without its CRs,
# are the README's second and third plain blocks.
mkdir "$work/example"
cp "$example" "$work/example/"
(cd "$work/example" && qormml TWINKLE | iconv -f CP932 -t UTF-8 | tr -d '\r') > "$work/console.txt"
diff <(plain_block 2) "$work/console.txt" > /dev/null || fail "the example's console is not what the README shows"
diff <(plain_block 3) <(tr -d '\r' < "$work/example/TWINKLE.MML") > /dev/null ||
    fail "the example's MML file is not what the README shows"
cmp -s "$work/example/TWINKLE.MML" "$here/examples/TWINKLE.MML" || fail "the example converts to another MML file"

# A folder of songs: SONG.QOR at its top, in work/ beside A.B.QOR and
# A.C.QOR, in songs/, songs/a/ and old.songs/.
songs() {
    local top=$1
    mkdir -p "$top/work" "$top/songs/a" "$top/old.songs"
    for song in SONG.QOR work/SONG.QOR work/A.B.QOR work/A.C.QOR songs/B.QOR songs/a/A.QOR old.songs/SONG.QOR; do
        cp "$example" "$top/$song"
    done
}

# check FOLDER COMMAND STATUS FILES...: COMMAND, as the README writes it
# (a | in a table is \|), run in FOLDER of a fresh folder of songs, ends
# with STATUS and leaves exactly FILES, each the example's MML file.
cases=0
check() {
    local folder=$1 written=$2 status=$3
    shift 3
    local command=${written//\\|/|} top left expected file
    cases=$((cases + 1))
    # In a line of its own in a code block, or in a code span.
    grep -qxF -- "$written" "$readme" || grep -qF -- "\`$written\`" "$readme" ||
        { fail "no \`$written\`"; return; }
    top=$work/case-$cases
    songs "$top"
    local got=0
    (cd "$top/$folder" && bash -c "$command") > /dev/null 2>&1 || got=$?
    [ "$got" = "$status" ] || fail "\`$command\` ended with $got, not $status"
    left=$(cd "$top" && find . -type f ! -name '*.QOR' | sed 's|^\./||' | sort)
    expected=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
    [ "$left" = "$expected" ] ||
        fail "\`$command\` left [$(echo $left)], not [$(echo $expected)]"
    for file in $left; do
        cmp -s "$top/$file" "$here/examples/TWINKLE.MML" || fail "\`$command\` wrote another $file"
    done
}

# The recipes.
check work 'for f in *.QOR; do qormml "$f"; done' 0 work/A.MML work/SONG.MML
check . "find . -name '*.QOR' -execdir sh -c 'qormml \"\${1#./}\"' sh {} \\;" 0 \
    SONG.MML work/SONG.MML work/A.MML songs/B.MML songs/a/A.MML old.songs/SONG.MML
# The names that trap, and what to run instead.
check work 'qormml ./SONG' 3
check work 'qormml ../SONG' 3
check work 'qormml SONG' 0 work/SONG.MML
check work 'qormml ../SONG.QOR ../SONG.MML' 0 SONG.MML
check work 'qormml ../SONG.QOR' 0 work/.MML
check work 'qormml ./SONG.QOR' 0 work/.MML
check . 'qormml old.songs/SONG.QOR' 0 old.MML
check . 'qormml old.songs/SONG.QOR old.songs/SONG.MML' 0 old.songs/SONG.MML
check work 'qormml A.B.QOR' 0 work/A.MML
check work 'qormml A.B.QOR A.B.MML' 0 work/A.B.MML
check work 'qormml *.QOR' 3
check . "find . -name '*.QOR' -exec qormml {} \\;" 0 .MML
check . "find . -name '*.QOR' \\| xargs qormml" 123
check work 'qormml song' 3
check work 'qormml --help' 3

# An edited MML file: a second run replaces it whole, a reader that goes
# away or not; another name keeps it.
edited() {
    local top=$work/edited-$1
    mkdir "$top"
    cp "$example" "$top/SONG.QOR"
    echo "my edits" > "$top/SONG.MML"
    echo "$top"
}
top=$(edited head)
grep -qF '`qormml SONG | head`' "$readme" || fail 'no `qormml SONG | head`'
(cd "$top" && qormml SONG | head -n 1 > /dev/null)
cmp -s "$top/SONG.MML" "$here/examples/TWINKLE.MML" || fail "qormml SONG | head did not replace SONG.MML whole"
top=$(edited another-name)
grep -qF '`qormml SONG SONG-NEW`' "$readme" || fail 'no `qormml SONG SONG-NEW`'
(cd "$top" && qormml SONG SONG-NEW > /dev/null)
[ "$(cat "$top/SONG.MML")" = "my edits" ] || fail "qormml SONG SONG-NEW changed SONG.MML"
cmp -s "$top/SONG-NEW.MML" "$here/examples/TWINKLE.MML" || fail "qormml SONG SONG-NEW did not write SONG-NEW.MML"

if [ "$failures" -gt 0 ]; then
    echo "$failures of the README's claims do not hold" >&2
    exit 1
fi
echo "the README's example, $cases recipes and names, and its edited MML file hold"
