#!/usr/bin/env bash
# scripts/lib/debian-mirror.sh against apt configurations of each form: every
# folder in debian-mirror/ holds a sources.list and/or sources.list.d/ and the
# expected answers (the mirror of bookworm, then the archives of the bookworm
# suites).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/debian-mirror.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
for case_dir in "$here"/debian-mirror/*/; do
  case_dir=${case_dir%/}
  name=$(basename "$case_dir")
  parts=$case_dir/sources.list.d
  [ -d "$parts" ] || parts=$scratch/no-parts
  mkdir -p "$scratch/no-parts"
  cat >"$scratch/apt.conf" <<CONF
Dir::Etc::sourcelist "$case_dir/sources.list";
Dir::Etc::sourceparts "$parts";
CONF
  actual=$(
    export APT_CONFIG=$scratch/apt.conf
    echo "mirror: $(debian_mirror 2>/dev/null || echo none)"
    debian_sources bookworm bookworm-updates bookworm-security
  )
  if [ "$actual" = "$(cat "$case_dir/expected")" ]; then
    echo "ok      $name"
  else
    echo "FAILED  $name"
    diff <(cat "$case_dir/expected") <(echo "$actual") | sed 's/^/        /'
    failed=$((failed + 1))
  fi
done
[ "$failed" -eq 0 ]
