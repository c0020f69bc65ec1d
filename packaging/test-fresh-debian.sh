#!/usr/bin/env bash
# The README's two commands, exactly as written there, on a minimal Debian 12
# system that holds only the packages the README lists for each: a chroot
# made with debootstrap --variant=minbase. The first must convert the
# example song with cmake, g++ and make alone; the second, with libgtest-dev
# added, in the same build folder, must build everything and run the tests.
#   packaging/test-fresh-debian.sh WORK
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mkdir -p "$1" && cd "$1" && pwd)
root="$work/debian"

# The machine's own Debian mirror.
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2> /dev/null || true)
if [ -z "$mirror" ]; then
    mirror=$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list)
fi
rm -rf "$root"
debootstrap --variant=minbase bookworm "$root" "$mirror" > "$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; exit 1; }
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
trap 'umount "$root/proc"; umount -R "$root/dev"' EXIT

in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root /bin/sh -c "$1"
}
install_in_root() {
    in_root "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $* > /dev/null 2>&1"
}

# The project as committed, and the two commands as the README gives them.
mkdir "$root/qormml"
git -C "$here" ls-files -z | tar -C "$here" --null -T - -cf - | tar -C "$root/qormml" -xf -
first=$(sed -n '/^```sh$/{n;p;q}' "$here/README.md")
second=$(sed -n '/^```sh$/{n;n;p;q}' "$here/README.md")

in_root "apt-get update -qq"
install_in_root cmake g++ make
echo "== in a minimal Debian 12 with cmake, g++ and make: $first"
in_root "cd /qormml && $first" > "$work/first.log" 2>&1 || { tail -40 "$work/first.log" >&2; exit 1; }
cmp "$root/qormml/examples/TWINKLE.MML" "$here/examples/TWINKLE.MML"
echo "converted the example song"

install_in_root libgtest-dev
echo "== with libgtest-dev added, in the same build folder: $second"
in_root "cd /qormml && $second" > "$work/second.log" 2>&1 || { tail -40 "$work/second.log" >&2; exit 1; }
summary=$(grep -E '^[0-9]+% tests passed' "$work/second.log")
echo "$summary"
count=$(echo "$summary" | awk '{print $NF}')
if [ "$count" -lt 100 ]; then
    echo "the second command ran only $count tests" >&2
    exit 1
fi
