# Sourced by a script already inside private mount and network namespaces (as root) to make the
# machine its own: loopback up, a copy of /etc, and each folder named to private_folder an empty
# tmpfs. The folders in the array `carried` (a clone, a build or output tree) that lie inside a
# replaced folder are carried over onto the new one, so the script still sees them.

mount --make-rprivate /
ip link set lo up

private_folder() {
  local folder=$1 mode=$2 kept=() path stash
  for path in "${carried[@]}"; do
    case "$path/" in "$folder"/*) kept+=("$path") ;; esac
  done
  # The stash is a tmpfs of its own, so nothing of it is left on the machine's disks.
  stash=$(mktemp -d /var/tmp/kestrow-private-stash.XXXXXX)
  mount -t tmpfs kestrow-private-stash "$stash"
  for path in "${kept[@]}"; do
    mkdir -p "$stash$path"
    mount --bind "$path" "$stash$path"
  done
  mount -t tmpfs -o "mode=$mode" kestrow-private "$folder"
  for path in "${kept[@]}"; do
    mkdir -p "$path"
    mount --move "$stash$path" "$path"
  done
  umount "$stash"
  rmdir "$stash"
}

# /etc as a copy, so an account made here lives only here.
private_etc() {
  local copy
  copy=$(mktemp -d /var/tmp/kestrow-private-etc.XXXXXX)
  mount -t tmpfs -o mode=0755 kestrow-private-etc "$copy"
  cp -a /etc/. "$copy"
  mount --bind "$copy" /etc
  umount "$copy"
  rmdir "$copy"
}
