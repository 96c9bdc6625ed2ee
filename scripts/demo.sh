#!/usr/bin/env bash
# Prepares the demo copier disk, unless it exists: an AutoPartition disk in a sparse image
# file, with an ISO image made from this project's own files, a small CD image (.RUR) and a
# small DVD image (.DVM), each loaded by the tool itself, and their titles.
# Usage: scripts/demo.sh [DIR] (default build/demo); prints the disk image's path.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/demo}
tool=${IMGMGR_TOOL:-build/release/src/cli/imgmgr}
disk=$dir/copier.img
mkdir -p "$dir"
if [ -f "$disk" ]; then
  echo "$disk"
  exit 0
fi
trap 'rm -f "$disk"' ERR

"$tool" mkdisk "$disk" --kind auto --partitions 12 >>"$dir/demo.log" 2>&1

# An ISO 9660 image of the project's sources.
genisoimage -quiet -V IMAGE_MANAGER -R -J -o "$dir/project.iso" README.md src
# A CD image with one session: a data track and an audio track; a DVD image of one track.
python3 - "$dir/sample.rur" "$dir/sample.dvm" <<'PY'
import struct, sys, math
rur, dvm = sys.argv[1], sys.argv[2]
ints = [0] * (4 + 6 * 101)
ints[0:4] = [0, 1, 2, 0]                     # disc type, sessions, tracks, reserved
first, last, mode, leadout, start, end = (4 + k * 101 for k in range(6))
ints[first] = 1; ints[last] = 2; ints[leadout] = 500
ints[mode] = 1; ints[start] = 0; ints[end] = 299          # track 1: data, 300 sectors
ints[mode + 1] = 0; ints[start + 1] = 300; ints[end + 1] = 499  # track 2: audio, 200 sectors
with open(rur, "wb") as f:
    f.write(b"RUR Image V1.00 " + struct.pack("<%di" % len(ints), *ints))
    f.write(bytes((i * 7) & 0xFF for i in range(300 * 2048)))
    f.write(bytes(int(127 + 100 * math.sin(i / 20)) & 0xFF for i in range(200 * 2352)))
blocks = 1000
info = bytearray(4124)
info[0:20] = b"RUDEDEVUR IMAGE 1.00"
struct.pack_into("<iii", info, 24, blocks, 100, 1)           # size, disc type code, track count
struct.pack_into("<i", info, 32 + 4 * 1, 0)                 # track 1 start
struct.pack_into("<i", info, 32 + 4 * 100, blocks - 1)      # track 1 end
with open(dvm, "wb") as f:
    f.write(info)
    f.write(bytes((i * 13) & 0xFF for i in range(blocks * 2048)))
PY

"$tool" load 0 "$dir/project.iso" --disk "$disk" --yes >>"$dir/demo.log" 2>&1
"$tool" title 0 --disk "$disk" --title "PROJECT" --subtitle1 "Image Manager" --comment "The sources, as ISO 9660" >>"$dir/demo.log" 2>&1
"$tool" load 1 "$dir/sample.rur" --disk "$disk" --yes >>"$dir/demo.log" 2>&1
"$tool" title 1 --disk "$disk" --title "SAMPLE CD" --subtitle1 "Data + audio" >>"$dir/demo.log" 2>&1
"$tool" load 2 "$dir/sample.dvm" --disk "$disk" --yes >>"$dir/demo.log" 2>&1
"$tool" title 2 --disk "$disk" --title "SAMPLE DVD" --comment "One track of 1000 blocks" >>"$dir/demo.log" 2>&1
echo "$disk"
