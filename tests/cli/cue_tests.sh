#!/usr/bin/env bash
# End-to-end checks of CD images as cue sheets and cdrdao TOC files: a mixed-mode disc (an
# ISO data track in raw Mode 1 sectors, audio tracks of sox tones with a generated pregap
# and a pregap held in the file) loaded on every disk kind gives the .RUR built directly
# from the same tracks, and exported as CUE/BIN or TOC loads back the same; cdrdao and
# bchunk read the exports; bad sheets are refused before anything is written.
# Usage: cue_tests.sh PATH/TO/imgmgr
source "$(dirname "$0")/harness.sh" "$1"
cd "$work"

# --- the disc's pieces ---------------------------------------------------------------
mkdir -p tree && head -c 200000 /dev/urandom >tree/a.bin && printf 'hello\n' >tree/b.txt
genisoimage -quiet -R -o data.iso tree 2>/dev/null
check "genisoimage made an image" test -s data.iso
# Tones of whole CD sectors (588 samples each): 150, 30 (the held pregap) and 111 sectors.
sox -D -r 44100 -c 2 -b 16 -e signed -n t2.wav synth $((150 * 588))s sine 440 2>/dev/null
sox -D -r 44100 -c 2 -b 16 -e signed -n gap.wav synth $((30 * 588))s sine 97 vol 0.1 2>/dev/null
sox -D -r 44100 -c 2 -b 16 -e signed -n tone3.wav synth $((111 * 588))s sine 1000 2>/dev/null
sox gap.wav tone3.wav t3.wav
check "sox made the tones" test -s t2.wav -a -s t3.wav

# disc.bin/disc.cue: raw Mode 1 data, then track 2 after a generated two-second pregap,
# then track 3's held pregap and body. wave.cue names the WAVE files instead; disc.toc is
# the same disc for cdrdao. expected.rur is the .RUR of the disc, built directly.
python3 - <<'PY'
import struct, wave
def samples(name):
    with wave.open(name) as w:
        return w.readframes(w.getnframes())
iso = open("data.iso", "rb").read()
n = len(iso) // 2048
t2, gap, tone3 = samples("t2.wav"), samples("gap.wav"), samples("tone3.wav")
bcd = lambda v: (v // 10) * 16 + v % 10
sync = b"\x00" + b"\xff" * 10 + b"\x00"
with open("disc.bin", "wb") as out:
    for lba in range(n):
        f = lba + 150
        out.write(sync + bytes([bcd(f // 4500), bcd(f // 75 % 60), bcd(f % 75), 1]) + iso[lba * 2048:(lba + 1) * 2048] + bytes(288))
    out.write(t2 + gap + tone3)
msf = lambda fr: f"{fr // 4500:02d}:{fr // 75 % 60:02d}:{fr % 75:02d}"
a2, g, a3 = len(t2) // 2352, len(gap) // 2352, len(tone3) // 2352
open("disc.cue", "w").write("\n".join([
    'FILE "disc.bin" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00",
    "  TRACK 02 AUDIO", "    PREGAP 00:02:00", f"    INDEX 01 {msf(n)}",
    "  TRACK 03 AUDIO", f"    INDEX 00 {msf(n + a2)}", f"    INDEX 01 {msf(n + a2 + g)}", ""]))
with open("data.raw", "wb") as out:
    out.write(open("disc.bin", "rb").read()[:n * 2352])
open("wave.cue", "w").write("\r\n".join([
    'FILE "data.raw" BINARY', "TRACK 01 MODE1/2352", "INDEX 01 00:00:00",
    'FILE "t2.wav" WAVE', "TRACK 02 AUDIO", "PREGAP 00:02:00", "INDEX 01 00:00:00",
    'FILE "t3.wav" WAVE', "TRACK 03 AUDIO", "INDEX 00 00:00:00", f"INDEX 01 {msf(g)}", ""]))
open("disc.toc", "w").write("\n".join([
    "CD_ROM", "", "TRACK MODE1_RAW", f'DATAFILE "disc.bin" #0 {msf(n)}', "",
    "TRACK AUDIO", "PREGAP 00:02:00", 'AUDIOFILE "t2.wav" 0', "",
    "TRACK AUDIO", 'AUDIOFILE "t3.wav" 0', f"START {msf(g)}", ""]))
# Track 2 keeps track 3's held pregap; the generated pregap is a gap in the addresses.
h = bytearray(2456)
h[0:16] = b"RUR Image V1.00 "
tracks = [(1, 0, n), (0, n + 150, a2 + g), (0, n + 150 + a2 + g, a3)]
struct.pack_into("<iiii", h, 16, 0, 1, len(tracks), 0)
struct.pack_into("<i", h, 32, 1); struct.pack_into("<i", h, 436, len(tracks))
for t, (mode, start, count) in enumerate(tracks):
    struct.pack_into("<i", h, 840 + 4 * t, mode)
    struct.pack_into("<i", h, 1648 + 4 * t, start)
    struct.pack_into("<i", h, 2052 + 4 * t, start + count - 1)
struct.pack_into("<i", h, 1244, tracks[-1][1] + tracks[-1][2] + 150)
open("expected.rur", "wb").write(bytes(h) + iso + t2 + gap + tone3)
PY
check "the disc was built" test -s expected.rur

# --- loads on every disk kind give the .RUR of the same tracks ------------------------
for kind in fixed fixed-cd auto simplefs; do
  size=(--partition-size 20000); [ "$kind" = simplefs ] && size=()
  "$tool" mkdisk "$kind.img" --kind "$kind" --partitions 4 "${size[@]}" >/dev/null
  first=1; [ "$kind" = auto ] && first=0
  p=$first
  for sheet in disc.cue wave.cue disc.toc; do
    "$tool" load $p "$sheet" --disk "$kind.img" --yes --verify >load.out 2>load.err
    check "$kind: load $sheet" test $? -eq 0
    check "$kind: $sheet success message" grep -q "Import file successfully !" load.out
    check "$kind: $sheet row" test "$(status_of "$kind.img" $p)" = "Used (CD)"
    "$tool" export $p back.rur --disk "$kind.img" --yes >/dev/null 2>&1
    check "$kind: $sheet gives the .RUR of its tracks" cmp -s expected.rur back.rur
    rm -f back.rur
    p=$((p + 1))
  done
done

# --- exports: partition -> CUE/BIN or TOC -> partition is byte-identical ---------------
for kind in fixed fixed-cd auto simplefs; do
  first=1; [ "$kind" = auto ] && first=0
  for format in cue toc; do
    rm -rf out && mkdir out
    "$tool" export $first "out/disc.$format" --disk "$kind.img" --yes >/dev/null 2>&1
    check "$kind: export $format" test $? -eq 0
    "$tool" load $((first + 1)) "out/disc.$format" --disk "$kind.img" --yes >/dev/null 2>&1
    check "$kind: load the exported $format" test $? -eq 0
    "$tool" export $((first + 1)) back.rur --disk "$kind.img" --yes >/dev/null 2>&1
    check "$kind: $format round trip" cmp -s expected.rur back.rur
    rm -f back.rur
  done
done
check "the TOC file reads the .RUR beside it" test -s out/disc.rur

# --- what other tools read in the exports ------------------------------------------------
rm -rf out && mkdir out
"$tool" export 1 out/disc.cue --disk fixed.img --yes >/dev/null 2>&1
"$tool" export 1 out/disc.toc --disk fixed.img --yes >/dev/null 2>&1
check "the BIN holds 2352 bytes a sector" test "$(stat -c %s out/disc.bin)" -eq $(( (274 + 180 + 111) * 2352 ))
# cdrdao's tracks: mode, start and end of each, from both sheets, against the .RUR's table.
tracks_of() {  # tracks_of SHEET: "mode start end" per track as cdrdao reports them
  cdrdao show-toc "$1" 2>/dev/null | awk '/^TRACK/ {mode=$4; sub(":", "", mode)}
    /START/ {s=$0; gsub(/.*\(|\).*/, "", s)} /END/ {e=$0; gsub(/.*\(|\).*/, "", e); print mode, s + 0, e + 0}'
}
expected_tracks() {  # expected_tracks DATA_MODE: from expected.rur's table
  python3 - "$1" <<'PY'
import struct, sys
h = open("expected.rur", "rb").read(2456)
n = struct.unpack_from("<i", h, 24)[0]
for t in range(n):
    mode, start, end = (struct.unpack_from("<i", h, o + 4 * t)[0] for o in (840, 1648, 2052))
    print("AUDIO" if mode == 0 else sys.argv[1], start, end + 1)
PY
}
check "cdrdao reads the exported cue sheet's tracks" test "$(tracks_of out/disc.cue)" = "$(expected_tracks MODE1_RAW)"
check "cdrdao reads the exported TOC file's tracks" test "$(tracks_of out/disc.toc)" = "$(expected_tracks MODE1)"
# bchunk splits the BIN into the ISO and the tones (track 2 keeps track 3's held pregap).
(cd out && bchunk -w disc.bin disc.cue part >/dev/null 2>&1)
check "bchunk: the data track is the ISO" cmp -s out/part01.iso data.iso
python3 - <<'PY' && same=1 || same=0
import sys, wave
def samples(name):
    with wave.open(name) as w:
        return w.readframes(w.getnframes())
ok = samples("out/part02.wav") == samples("t2.wav") + samples("gap.wav") and samples("out/part03.wav") == samples("tone3.wav")
sys.exit(0 if ok else 1)
PY
check "bchunk: the audio tracks are the tones" test "$same" -eq 1

# --- the format from --format, and the CD load dialog's filter ------------------------
cp disc.toc disc.txt
"$tool" load 1 disc.txt --format toc --disk fixed.img --yes >/dev/null 2>&1
check "--format toc" test $? -eq 0
"$tool" export 1 back.rur --disk fixed.img --yes >/dev/null 2>&1
check "--format toc gives the .RUR" cmp -s expected.rur back.rur
rm -f back.rur
"$tool" load 1 disc.txt --format cue --disk fixed.img --yes >/dev/null 2>cue.err
check "a TOC file read as a cue sheet is refused (1)" test $? -eq 1
check "and the row keeps its image" test "$(status_of fixed.img 1)" = "Used (CD)"

# --- bad sheets are refused before anything is written --------------------------------
"$tool" mkdisk bad.img --kind fixed --partitions 4 --partition-size 20000 >/dev/null
head -c 2352 /dev/urandom >short.bin  # one sector
many=$(python3 -c "
print('FILE \"disc.bin\" BINARY')
for t in range(1, 101):
    print(f'  TRACK {t:02d} AUDIO'); print(f'    INDEX 01 00:00:{t - 1:02d}')")
bad_case() {  # bad_case NAME LINE FILE TEXT: the sheet is refused and names its line
  local name=$1 line=$2 file=$3
  printf '%s\n' "$4" >"$file"
  local before
  before=$(sha256sum <bad.img)
  "$tool" load 1 "$file" --disk bad.img --yes >bad.out 2>bad.err
  check "$name: refused (1)" test $? -eq 1
  check "$name: message 136" grep -q "This file can not be used" bad.err
  check "$name: says line $line" grep -q "line $line: " bad.err
  check "$name: nothing written" test "$(sha256sum <bad.img)" = "$before"
}
bad_case "missing file" 1 missing.cue 'FILE "nowhere.bin" BINARY
  TRACK 01 MODE1/2352
    INDEX 01 00:00:00'
bad_case "short file" 4 short.cue 'FILE "short.bin" BINARY
  TRACK 01 AUDIO
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 01 00:00:05'
bad_case "unknown mode" 2 mode.cue 'FILE "disc.bin" BINARY
  TRACK 01 MODE3/2352
    INDEX 01 00:00:00'
bad_case "tracks out of order" 4 order.cue 'FILE "disc.bin" BINARY
  TRACK 01 AUDIO
    INDEX 01 00:00:20
  TRACK 02 AUDIO
    INDEX 01 00:00:10'
bad_case "more than 99 tracks" 200 many.cue "$many"
bad_case "TOC: unknown mode" 2 mode.toc 'CD_ROM
TRACK MODE3
DATAFILE "disc.bin" 0'
bad_case "cut in a sector" 1 cut.cue 'FILE "data.iso" BINARY
  TRACK 01 AUDIO
    INDEX 01 00:00:00'
bad_case "TOC: missing file" 3 missing.toc 'CD_ROM
TRACK AUDIO
AUDIOFILE "nowhere.wav" 0'
"$tool" load 1 nothing.cue --disk bad.img --yes >/dev/null 2>nothing.err
check "a sheet that is not there cannot be read (1)" test $? -eq 1
check "and says so" grep -q "Can't read" nothing.err

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
