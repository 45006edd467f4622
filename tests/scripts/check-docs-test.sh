#!/usr/bin/env bash
# scripts/check-docs against pages that name what does not exist: each must
# fail, naming the problem; the repository's own pages with one script
# renamed or one twpublish option misspelt must fail too; a page naming
# only what exists must pass; a library that uses a layer below it fails
# the design page.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
check=$root/scripts/check-docs
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0

# expect_failure NAME EXPECTED-OUTPUT PAGE: the check fails and says so.
expect_failure() {
  local name=$1 expected=$2 page=$3 output code=0
  output=$(/usr/bin/python3 "$check" --root "$root" --pages-root "$scratch" "$page" 2>&1) || code=$?
  if [ "$code" -eq 1 ] && grep -qF -- "$expected" <<<"$output"; then
    echo "ok      $name"
  else
    echo "FAILED  $name: expected exit 1 and \"$expected\", got exit $code:"
    sed 's/^/        /' <<<"$output"
    failed=$((failed + 1))
  fi
}

# case NAME EXPECTED-OUTPUT MARKDOWN: a page of its own.
case_page() {
  local name=$1 expected=$2 page=$scratch/$1.md
  printf '%s\n' "$3" >"$page"
  expect_failure "$name" "$expected" "$page"
}

# A page naming only what exists passes.
cat >"$scratch/good.md" <<'EOF'
# Good

```sh
scripts/demo
TW_DEMO_HEADLESS=1 scripts/demo
scripts/test --build-only plain
twpublish build --sign key.pem release.txt site/00-updates
twpublish verify --key <public key> --ca-file ca.pem https://updates.tidewell.example/00-updates/
cmake -S . -B build -DTW_UPDATE_FOLDER_URL=https://updates.tidewell.example/00-updates/
cd build && ctest -L durability
```

`--release <n>`, `build --sign`, `src/twinstall/PackageInstallation.h`, `PackageInstallation`,
`build/bin/twpublish`, `TW_CA_FILE`, [the header](#good).
EOF
code=0
output=$(/usr/bin/python3 "$check" --root "$root" --pages-root "$scratch" "$scratch/good.md" 2>&1) || code=$?
if [ "$code" -eq 0 ]; then
  echo "ok      a page naming what exists"
else
  echo "FAILED  a page naming what exists: exit $code:"
  sed 's/^/        /' <<<"$output"
  failed=$((failed + 1))
fi

# The repository's own pages, each with one name that no longer exists.
mkdir -p "$scratch/docs"
cp "$root"/docs/*.md "$scratch/docs/"
sed 's#scripts/demo#scripts/show#g' "$root/README.md" >"$scratch/README.md"
grep -q 'scripts/show' "$scratch/README.md"
expect_failure "README.md with scripts/demo renamed" "scripts/show does not exist" "$scratch/README.md"
sed 's#build --sign#build --signing-key#' "$root/docs/publishing.md" >"$scratch/docs/publishing.md"
grep -q -- '--signing-key' "$scratch/docs/publishing.md"
expect_failure "publishing.md with a twpublish option that does not exist" \
  "twpublish build takes no option --signing-key" "$scratch/docs/publishing.md"

# One wrong name each.
case_page renamed-script "scripts/tests does not exist" '```sh
scripts/tests plain
```'
case_page renamed-script-inline "scripts/install-dependencies does not exist" \
  'Run `scripts/install-dependencies` first.'
case_page unknown-option "twpublish verify takes no option --keys" '```sh
twpublish verify --keys Tkj+eLl/JwiE8xZWvb1gGjrVM1emH1gDd6N3K4zJVQM= site/00-updates
```'
case_page option-of-another-command "twpublish status takes no option --sign" \
  'A drive: `twpublish status --sign key.pem /media/usb https://x.example/00-updates/`.'
case_page option-alone "--signature is an option of neither twpublish, twbench nor a script" \
  'With `--signature <key-file>` the folder is signed.'
case_page unknown-command "twpublish has no command publish" '```sh
twpublish publish release.txt site/00-updates
```'
case_page unknown-stage "scripts/test has no stage sanitizers" '```sh
scripts/test sanitizers
```'
case_page unknown-script-option "scripts/bench takes no option --fast" '`scripts/bench --fast`'
case_page unknown-cache-variable "TW_UPDATE_URL is no CMake cache variable" '```sh
cmake -S . -B build -DTW_UPDATE_URL=https://x.example/00-updates/
```'
case_page unknown-environment "TW_DEMO_HEADLES is read by no script, test or program" '```sh
TW_DEMO_HEADLES=1 scripts/demo
```'
case_page unknown-name "TW_SIGNING_KEY is neither a CMake variable nor read from the environment" \
  'The key goes into `TW_SIGNING_KEY`.'
case_page unknown-target "no CMake target twscreens" '`TW_BUILD_TARGETS=twscreens scripts/test --build-only plain`'
case_page unknown-label "no ctest label endtoend" '`ctest -L endtoend`'
case_page missing-file "src/twinstall/Installation.h does not exist" 'See `src/twinstall/Installation.h`.'
case_page missing-program "no program twshots is built" '`build/bin/twshots docs`'
case_page unknown-identifier "no PackageInstaller in the sources" 'The steps live in `PackageInstaller`.'
case_page broken-anchor "a heading it does not have" '# Page

See [the steps](#the-steps).'

# The layers: a library that links, or includes from, a library of a later row.
layered=$scratch/layered
mkdir -p "$layered"
(cd "$root" && git ls-files -z src docs scripts tests bench demo cmake CMakeLists.txt README.md | xargs -0 cp --parents -t "$layered")
echo '#include "GetRequest.h"' >>"$layered/src/twdrive/FileUtils.cpp"
sed -i 's/^target_link_libraries(twdigest PUBLIC /&twdrive /' "$layered/src/twdigest/CMakeLists.txt"
code=0
output=$(/usr/bin/python3 "$check" --root "$layered" "$layered/docs/design.md" 2>&1) || code=$?
if [ "$code" -eq 1 ] && grep -qF "src/twdigest/CMakeLists.txt links twdrive, which its layer may not use" <<<"$output" &&
   grep -qF "src/twdrive/FileUtils.cpp includes GetRequest.h of src/twnet, which its layer may not use" <<<"$output"; then
  echo "ok      a link and an include of a later row of the layers"
else
  echo "FAILED  a link and an include of a later row of the layers: exit $code:"
  sed 's/^/        /' <<<"$output"
  failed=$((failed + 1))
fi

[ "$failed" -eq 0 ]
