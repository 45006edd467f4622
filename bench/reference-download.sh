#!/bin/sh
# The standard tools' way of downloading a package and knowing its MD5,
# which the updater computes on the way: curl, then md5sum of the file.
# (curl piped through tee into md5sum makes one pass too, but its pipes
# cost more than the second read from the page cache.)
# Usage: reference-download.sh <url> <authority> <file>
set -eu
curl -sSf --cacert "$2" -o "$3" "$1"
md5sum "$3"
