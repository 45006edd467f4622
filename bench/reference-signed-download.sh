#!/bin/sh
# The standard tools' way of downloading a package of a signed folder and
# knowing the digests that the updater computes on the way: the MD5 of the
# catalogue and the SHA-256 that the signature names. curl, then md5sum
# and sha256sum of the file, one after the other, as a person types them.
# Usage: reference-signed-download.sh <url> <authority> <file>
set -eu
curl -sSf --cacert "$2" -o "$3" "$1"
md5sum "$3"
sha256sum "$3"
