#!/bin/bash
# The repair done by hand with the standard tools, step for step as the
# tool does it: fetch the catalogue; for each line whose installed file
# differs, download the package into its work folder, check its MD5, unzip
# it, check every file against its side entry, back up the files it will
# replace, copy the new files into place and remove the work folder.
# Usage: reference-repair.sh <drive> <folder-url> <authority.pem>
set -euo pipefail
drive=${1%/}
url=$2
ca=$3
tmp=$drive/.tmp
here=$(dirname "$0")

catalogue=$(curl -sSf --cacert "$ca" "${url}twupdate.info")

install_package() { # name packageMd5 directory
  local name=$1 package_md5=$2 dir=$3
  local work=$tmp/$package_md5 target=$drive/$dir
  mkdir -p "$work"
  curl -sSf --cacert "$ca" -o "$work/$name" "$url$name"
  echo "$package_md5  $work/$name" | md5sum -c --quiet -
  sh "$here/reference-unpack.sh" "$work/$name" "$work/unpack"
  mkdir -p "$work/backup/$dir" "$target"
  # The installed files that the package replaces, kept in their places.
  (cd "$work/unpack" && find . -type f -printf '%P\0') |
    (cd "$target" && while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done) |
    (cd "$target" && xargs -0 -r cp --parents -t "$work/backup/$dir")
  cp -R "$work/unpack/." "$target/"
  rm -rf "$work"
}

while IFS=: read -r name package_md5 installed file_md5 dir size _ flagged; do
  [ -n "$name" ] || continue
  current=$({ md5sum <"$drive/$dir/$installed"; } 2>/dev/null | cut -c1-32 || true)
  if [ "$current" != "$file_md5" ]; then
    install_package "$name" "$package_md5" "$dir"
  fi
done <<<"$catalogue"
