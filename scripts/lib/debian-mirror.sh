# The Debian archives of this machine's own apt configuration; sourced.
# apt reads its configuration itself here, so classic sources.list lines and
# deb822 .sources files are understood alike, and no address is ever written
# into the repository.

# debian_sources SUITE...: one line "ADDRESS SUITE COMPONENT..." for each
# binary archive of the named suites that apt is configured with, in apt's
# order (an address ends in "/"); nothing when none is.
debian_sources() {
  local wanted=" $* "
  apt-get indextargets --no-release-info \
    --format '$(TARGET_OF) $(IDENTIFIER) $(REPO_URI) $(RELEASE) $(COMPONENT)' |
    awk -v wanted="$wanted" '
      $1 == "deb" && $2 == "Packages" && index(wanted, " " $4 " ") > 0 {
        key = $3 " " $4
        if (!(key in components)) { order[++n] = key; components[key] = "" }
        if (index(" " components[key] " ", " " $5 " ") == 0)
          components[key] = components[key] " " $5
      }
      END { for (i = 1; i <= n; i++) print order[i] components[order[i]] }'
}

# debian_mirror [SUITE]: the address of the first archive configured for
# SUITE (default bookworm), whose pool/ holds Debian's packages and source
# tarballs; fails, saying so on standard error, when there is none.
debian_mirror() {
  local suite=${1:-bookworm} address
  address=$(debian_sources "$suite" | awk 'NR == 1 { print $1 }')
  if [ -z "$address" ]; then
    echo "apt's configuration names no archive for $suite" >&2
    return 1
  fi
  echo "$address"
}
