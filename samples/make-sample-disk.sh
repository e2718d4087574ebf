#!/usr/bin/env bash
# Makes the demo disk: a 64 MiB MBR image with an NTFS partition and a FAT32 partition, each
# holding a small folder tree with live and deleted files (pictures among them), and pictures
# in the unallocated space for carving. Needs root for the ntfs-3g (FUSE) mount; the result is
# committed compressed as samples/sample-disk.img.zst, so nobody else has to run this.
#
#   samples/make-sample-disk.sh [OUTPUT.img.zst]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/sample-disk.img.zst}"
work="$(mktemp -d)"
mnt="$work/mnt"
cleanup() {
    mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
    rm -rf "$work"
}
trap cleanup EXIT

disk="$work/sample-disk.img"
sector=512
ntfs_start=2048 ntfs_sectors=40960      # 20 MiB, ends at 43008
fat_start=47104 fat_sectors=73728       # 36 MiB: enough clusters of 512 bytes for FAT32
disk_sectors=131072                     # 64 MiB

truncate -s $((disk_sectors * sector)) "$disk"
sfdisk --quiet --no-reread --no-tell-kernel "$disk" <<TABLE
label: dos
label-id: 0x5a4d504c
start=$ntfs_start, size=$ntfs_sectors, type=7
start=$fat_start, size=$fat_sectors, type=c
TABLE

pictures="$work/pictures"
python3 "$here/make-pictures.py" "$pictures" \
    holiday.png beach.jpg map.bmp logo.gif cat.jpg dog.png \
    receipt.bmp banner.gif sunset.jpg chart.png \
    lost1.jpg lost2.png lost3.gif lost4.bmp
printf 'Shopping list\r\nmilk\r\nbread\r\n' > "$work/list.txt"
printf 'Notes kept for the recovery demo.\n' > "$work/notes.txt"
head -c 20000 /dev/zero | tr '\0' 'R' > "$work/report.txt"

# NTFS: made in a file of its own, filled through an ntfs-3g mount, then placed in the disk.
ntfs="$work/ntfs.img"
truncate -s $((ntfs_sectors * sector)) "$ntfs"
mkntfs --quiet --fast --force --sector-size 512 --label SAMPLE-NTFS \
    --partition-start $ntfs_start --heads 255 --sectors-per-track 63 "$ntfs" 2>/dev/null
mkdir "$mnt"
ntfs-3g "$ntfs" "$mnt"
mkdir -p "$mnt/Documents/Letters" "$mnt/Pictures/Holiday" "$mnt/Old"
cp "$work/list.txt" "$mnt/Documents/"
cp "$work/report.txt" "$mnt/Documents/Letters/report.txt"
cp "$work/notes.txt" "$mnt/Documents/Letters/deleted-notes.txt"
cp "$pictures/holiday.png" "$pictures/beach.jpg" "$mnt/Pictures/Holiday/"
cp "$pictures/map.bmp" "$pictures/logo.gif" "$mnt/Pictures/"
cp "$pictures/cat.jpg" "$pictures/dog.png" "$mnt/Old/"
sync
rm "$mnt/Documents/Letters/deleted-notes.txt" "$mnt/Pictures/logo.gif" "$mnt/Old/cat.jpg"
rm -r "$mnt/Old"
umount "$mnt"
dd if="$ntfs" of="$disk" bs=$sector seek=$ntfs_start conv=notrunc,sparse status=none

# FAT32: mtools writes and deletes without a mount.
fat="$work/fat.img"
truncate -s $((fat_sectors * sector)) "$fat"
mkfs.fat -F 32 -s 1 -n SAMPLE-FAT -i 5a4d504c -h $fat_start --invariant "$fat" >/dev/null
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0
m="-i $fat"
mmd $m ::/Photos ::/Photos/Family ::/Work ::/Trash
mcopy $m "$pictures/receipt.bmp" "$pictures/banner.gif" ::/Photos/
mcopy $m "$pictures/sunset.jpg" "$pictures/chart.png" ::/Photos/Family/
mcopy $m "$work/list.txt" ::/Work/shopping-list.txt
mcopy $m "$work/report.txt" ::/Work/Quarterly-Report.txt
mcopy $m "$work/notes.txt" ::/Trash/old-notes.txt
mcopy $m "$pictures/lost1.jpg" ::/Trash/removed-photo.jpg
mdel $m ::/Photos/banner.gif ::/Work/shopping-list.txt ::/Trash/old-notes.txt \
    ::/Trash/removed-photo.jpg
mrd $m ::/Trash
dd if="$fat" of="$disk" bs=$sector seek=$fat_start conv=notrunc,sparse status=none

# Pictures nobody's file system knows about any more: in the gap between the partitions and
# after the last one, each on a sector boundary.
place() {
    dd if="$1" of="$disk" bs=$sector seek="$2" conv=notrunc status=none
}
place "$pictures/lost1.jpg" 43100
place "$pictures/lost2.png" 44000
place "$pictures/lost3.gif" 45000
place "$pictures/lost4.bmp" 121000
place "$pictures/beach.jpg" 125000

zstd -q -19 -f "$disk" -o "$out"
echo "made $out ($(stat -c %s "$out") bytes)"
