#!/usr/bin/env bash
# The README's two commands, exactly as written there, each on a fresh
# Debian 12 machine: a chroot made with debootstrap --variant=minbase, with
# no package lists yet, as on a fresh container image, so that each command
# has to install what it needs itself. The first must convert the example
# song, its console readable in UTF-8; then the README's install and
# conversion with the installed command must work, and its uninstall must
# take the command away again. The second must build everything and run
# the tests, both on a machine of its own and after the first in the same
# build folder, as a reader who runs them in turn does.
#   packaging/test-fresh-debian.sh WORK
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mkdir -p "$1" && cd "$1" && pwd)
first=$("$here/packaging/readme-command.sh" 1)
second=$("$here/packaging/readme-command.sh" 2)
install=$("$here/packaging/readme-command.sh" --block 2)
uninstall="cmake --build build --target uninstall"
grep -qF "\`$uninstall\`" "$here/README.md" || { echo "the README no longer says \`$uninstall\`" >&2; exit 1; }

# A run stopped hard leaves the host's /dev bound into a machine: removing
# the machines then would remove the host's devices.
if grep -q " $work/" /proc/self/mounts; then
    echo "something is still mounted under $work: unmount it first" >&2
    exit 1
fi
machines=("$work/debian-first" "$work/debian-second")
rm -rf --one-file-system "${machines[@]}"

# The machine's own Debian mirror.
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2> /dev/null || true)
if [ -z "$mirror" ]; then
    mirror=$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list)
fi
start=$SECONDS
debootstrap --variant=minbase bookworm "${machines[0]}" "$mirror" > "$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; exit 1; }
# No package lists, as on a fresh container image: the commands' own
# apt-get update has to fetch them.
rm -r "${machines[0]}/var/lib/apt/lists"
mkdir -p "${machines[0]}/var/lib/apt/lists/partial"
# The files git tracks, as they are in the working tree, in /qormml.
mkdir "${machines[0]}/qormml"
git -C "$here" ls-files -z | tar -C "$here" --null -T - -cf - | tar -C "${machines[0]}/qormml" -xf -
cp -a "${machines[0]}" "${machines[1]}"
echo "two minimal Debian 12 machines made in $((SECONDS - start)) s"

mounts=()
trap 'for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -R "${mounts[i]}"; done' EXIT
for machine in "${machines[@]}"; do
    mount --rbind /dev "$machine/dev"
    mounts+=("$machine/dev")
    mount -t proc proc "$machine/proc"
    mounts+=("$machine/proc")
done

# Runs COMMAND in /qormml of MACHINE as root with a bare environment (the
# PATH of Debian's root, /usr/local/bin first), its output in LOG; shows the
# end of the log if it fails.
run() {
    local machine=$1 command=$2 log=$3 start=$SECONDS
    echo "== $(basename "$machine"): $command"
    chroot "$machine" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        /bin/sh -c "cd /qormml && $command" < /dev/null > "$log" 2>&1 ||
        { tail -40 "$log" >&2; exit 1; }
    echo "done in $((SECONDS - start)) s"
}
# The second command's test summary, which must count the whole suite.
check_tests() {
    local summary count
    summary=$(grep -E '^[0-9]+% tests passed' "$1")
    echo "$summary"
    count=$(echo "$summary" | awk '{print $NF}')
    if [ "$count" -lt 100 ]; then
        echo "the second command ran only $count tests" >&2
        exit 1
    fi
}

# The tempo line of the example's console, as UTF-8 reads it.
readable() {
    grep -q "てんぽは130にしましょ" "$1" || { echo "the console in $1 is not readable UTF-8" >&2; exit 1; }
}

run "${machines[0]}" "$first" "$work/first.log"
cmp "${machines[0]}/qormml/examples/TWINKLE.MML" "$here/examples/TWINKLE.MML"
readable "$work/first.log"
echo "converted the example song"
run "${machines[0]}" "$install" "$work/install.log"
readable "$work/install.log"
test -x "${machines[0]}/usr/local/bin/qormml"
run "${machines[0]}" "$uninstall" "$work/uninstall.log"
if [ -e "${machines[0]}/usr/local/bin/qormml" ] || [ -e "${machines[0]}/usr/local/share/man/man1/qormml.1.gz" ]; then
    echo "the uninstall left the command or its manual page" >&2
    exit 1
fi
echo "installed, converted with the installed command, uninstalled"
run "${machines[0]}" "$second" "$work/second-after-first.log"
check_tests "$work/second-after-first.log"
run "${machines[1]}" "$second" "$work/second.log"
check_tests "$work/second.log"
