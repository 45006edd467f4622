#!/bin/sh
# The standard tools' way of finishing a download that was cut off and
# knowing the whole file's MD5: curl continues the file where it stopped
# (-C -), then md5sum reads it all, as the updater hashes the kept bytes
# before the rest.
# Usage: reference-resume.sh <url> <authority> <file>
set -eu
curl -sSf --cacert "$2" -C - -o "$3" "$1"
md5sum "$3"
