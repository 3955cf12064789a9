#!/bin/bash
# Writes the reference pictures of the sample FLI animations for the player's
# tests: every frame (the ring frame included) decoded by an independent FLI
# decoder (ffmpeg's flic decoder, raw pal8 output), one line per frame:
#
#   <frame number, 1 = first> <MD5 of the 64000 indices> <MD5 of the 768 palette bytes>
#
# The palette bytes are red, green, blue of colours 0..255 as the VGA DAC holds
# them (0..63): ffmpeg's 8-bit components shifted right by 2.
#
# Run from the project root after changing the sample set; the output is
# committed, so the tests need no ffmpeg. Needs ffmpeg and perl
# (apt-get install -y ffmpeg).
set -euo pipefail

root=$(cd "$(dirname "$0")" && git rev-parse --show-toplevel)
data=${FLI_DATA:-$root/tests/data/fli}
out=$root/tests/engine/data
mkdir -p "$out"

command -v ffmpeg >/dev/null || { echo "ffmpeg is needed: apt-get install -y ffmpeg" >&2; exit 1; }

for fli in "$data"/*; do
  name=$(basename "$fli")
  ref="$out/$name.ref"
  # pal8 raw video: each frame is the 64000 indices, then 256 colours of 4 bytes
  # (blue, green, red, alpha). Every demuxed frame is kept (no frame-rate fitting).
  ffmpeg -v error -i "$fli" -f rawvideo -pix_fmt pal8 -fps_mode passthrough - |
    perl -e '
      use strict; use warnings; use Digest::MD5 qw(md5_hex);
      my ($name) = @ARGV;
      binmode STDIN;
      local $/ = \65024;
      print "# $name: frames decoded by ffmpeg (flic decoder, raw pal8), the ring frame last\n";
      print "# frame  MD5 of the 64000 indices  MD5 of the 768 palette bytes (0..63)\n";
      my $n = 0;
      while (my $frame = <STDIN>) {
        die "short frame\n" if length($frame) != 65024;
        my @bgra = unpack("C*", substr($frame, 64000));
        my $pal = "";
        for my $c (0 .. 255) {
          $pal .= pack("C3", $bgra[4 * $c + 2] >> 2, $bgra[4 * $c + 1] >> 2, $bgra[4 * $c] >> 2);
        }
        ++$n;
        print "$n ", md5_hex(substr($frame, 0, 64000)), " ", md5_hex($pal), "\n";
      }
      die "no frames\n" if $n == 0;
    ' "$name" >"$ref"
  echo "$ref: $(grep -vc '^#' "$ref") frames"
done
