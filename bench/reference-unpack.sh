#!/bin/sh
# The standard tools' way of unpacking a package and checking it: unzip,
# then every file against its ".MD5" side entry with one md5sum -c, and
# the side entries removed (as the repair does, so that they are never
# installed).
# Usage: reference-unpack.sh <package> <folder>
set -eu
package=$1
folder=$2
list="$folder.md5list"
rm -rf "$folder"
mkdir -p "$folder"
unzip -q "$package" -d "$folder"
cd "$folder"
find . -type f -name '*.MD5' -print0 |
  xargs -0 -r awk '{ f = FILENAME; sub(/\.MD5$/, "", f); print $1 "  " f }' >"$list"
md5sum -c --quiet "$list"
find . -type f -name '*.MD5' -delete
rm -f "$list"
