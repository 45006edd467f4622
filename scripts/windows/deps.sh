# The Windows tool's libraries, cross-built once with mingw-w64 and kept in a
# cache outside the clone; sourced by scripts/build-windows.
#
# Each library has a folder of its own in the cache, named by a digest of
# its recipe (its build function below as bash reads it, its source, its
# patches, the toolchain file for those built with CMake), the compiler's
# version and the digests of what it is built on: a change builds that
# library anew, and an unchanged recipe is reused by every later run and
# every checkout.
#
#   windows_deps_prefix    prints the libraries' folders as a CMake list,
#                          building what is missing first

WINDOWS_DEPS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$WINDOWS_DEPS_DIR/../lib/debian-mirror.sh"
WINDOWS_DEPS_CACHE=${TW_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/duzivedi/windows-deps}
MINGW=x86_64-w64-mingw32

# path in the Debian pool, SHA-256
OPENSSL_SOURCE=(pool/main/o/openssl/openssl_3.0.20.orig.tar.gz
  c80a01dfc70ece4dc21168932c37739042d404d46ccc81a5986dd75314ecda6f)
POCO_SOURCE=(pool/main/p/poco/poco_1.11.0.orig.tar.bz2
  b08cf73926fa92a6c8f3c712e8fb217d5d0c2fa5248ec0281f251fe1e925d2f1)
FLTK_SOURCE=(pool/main/f/fltk1.3/fltk1.3_1.3.11.orig.tar.gz
  92805abc84505e3e7e27aec775ab0754ecb4182fe2d8ff2a9d568ccdcb2811ac)

deps_log() { printf '== windows deps: %s\n' "$*" >&2; }

# fetch_source PATH SHA256: prints the verified tarball's file, downloaded
# from the pool of the Debian archive that apt is configured with; a file
# that does not match is never used.
fetch_source() {
  local path=$1 sum=$2 file mirror
  file="$WINDOWS_DEPS_CACHE/downloads/$(basename "$path")"
  mkdir -p "$WINDOWS_DEPS_CACHE/downloads"
  if [ -f "$file" ] && echo "$sum  $file" | sha256sum --check --status; then
    echo "$file"
    return 0
  fi
  mirror=$(debian_mirror bookworm) || return 1
  deps_log "fetching $(basename "$path") from the Debian archive ${mirror%/}"
  if curl -fsSL --retry 3 -o "$file.part" "${mirror%/}/$path" &&
    echo "$sum  $file.part" | sha256sum --check --status; then
    mv -f "$file.part" "$file"
    echo "$file"
    return 0
  fi
  rm -f "$file.part"
  echo "windows deps: ${mirror%/}/$path is missing or not the file with SHA-256 $sum" >&2
  return 1
}

OPENSSL_WINDOWS_DIRS=(
  "OPENSSLDIR=C:/Program Files/Common Files/SSL"
  "ENGINESDIR=C:/Program Files/Common Files/SSL/engines-3"
  "MODULESDIR=C:/Program Files/Common Files/SSL/ossl-modules"
)

build_openssl() {
  local src=$1 prefix=$2
  deps_log "OpenSSL"
  (
    cd "$src"
    # Only the two libraries: no programs, tests, documentation or engines
    # and modules to load at run time, which a one-file tool cannot ship.
    # Nor the algorithms and protocols that neither POCO nor a TLS client
    # of the update folder uses (POCO's Crypto needs DES, DH and OCSP).
    # No configuration file is read by itself (no-autoload-config; the
    # look-ups that 3.0 still loads one for are settled by the tool's own
    # OpenSslConfiguration): the tool's trust comes from the Windows
    # certificate store or the authorities built into it, never from an
    # openssl.cnf or a folder of certificates that a user can put in place.
    CC=$MINGW-gcc-posix AR=$MINGW-ar RANLIB=$MINGW-ranlib RC=$MINGW-windres \
      ./Configure mingw64 no-shared no-tests no-module no-dso no-engine no-autoload-config \
      no-ui-console no-comp no-srp no-ssl3 no-weak-ssl-ciphers no-legacy \
      no-aria no-bf no-blake2 no-camellia no-cast no-idea no-md4 no-mdc2 no-rc2 no-rc4 \
      no-seed no-siphash no-siv no-sm2 no-sm3 no-sm4 no-whirlpool no-gost no-ec2m \
      no-cmp no-cms no-ct no-ts no-dtls no-srtp no-psk no-nextprotoneg no-ssl-trace \
      --prefix="$prefix" --libdir=lib >/dev/null
    # The folders compiled in, fixed on the system drive where only an
    # administrator can create them. Configure takes an --openssldir as a
    # path of the build machine's (a Linux path becomes one on whatever
    # drive the tool was started from), so they are set here instead.
    make -j2 build_libs "${OPENSSL_WINDOWS_DIRS[@]}" >/dev/null
    make install_dev "${OPENSSL_WINDOWS_DIRS[@]}" >/dev/null
  )
}

build_poco() {
  local src=$1 prefix=$2 openssl=$3
  (cd "$src" && for p in "$WINDOWS_DEPS_DIR"/poco-*.patch; do patch -s -p1 <"$p"; done)
  # The tool's components and what they pull in, the rest off so that the
  # build stays short (Zip asks for XML without using it: patched), and of
  # their sources only those the programs link (poco-sources.txt, patched
  # in); the Windows logging channel's messages need a message compiler:
  # binutils'.
  local linked
  linked=$(grep -v '^#' "$WINDOWS_DEPS_DIR/poco-sources.txt" | paste -sd';')
  cmake -S "$src" -B "$src/build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_DEPS_DIR/../../cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DTW_WINDOWS_DEPS="$openssl" -DCMAKE_MC_COMPILER="$(command -v $MINGW-windmc)" \
    -DBUILD_SHARED_LIBS=OFF -DENABLE_TESTS=OFF -DPOCO_UNBUNDLED=OFF -DTW_POCO_SOURCES="$linked" \
    -DOPENSSL_ROOT_DIR="$openssl" -DOPENSSL_USE_STATIC_LIBS=TRUE -DFORCE_OPENSSL=ON \
    -DENABLE_FOUNDATION=ON -DENABLE_UTIL=ON -DENABLE_NET=ON -DENABLE_NETSSL=ON \
    -DENABLE_CRYPTO=ON -DENABLE_ZIP=ON -DENABLE_XML=OFF -DENABLE_JSON=OFF \
    -DENABLE_NETSSL_WIN=OFF -DENABLE_ENCODINGS=OFF -DENABLE_ENCODINGS_COMPILER=OFF \
    -DENABLE_MONGODB=OFF -DENABLE_REDIS=OFF -DENABLE_PDF=OFF -DENABLE_JWT=OFF \
    -DENABLE_DATA=OFF -DENABLE_DATA_SQLITE=OFF -DENABLE_DATA_MYSQL=OFF \
    -DENABLE_DATA_POSTGRESQL=OFF -DENABLE_DATA_ODBC=OFF -DENABLE_SEVENZIP=OFF \
    -DENABLE_PAGECOMPILER=OFF -DENABLE_PAGECOMPILER_FILE2PAGE=OFF \
    -DENABLE_ACTIVERECORD=OFF -DENABLE_ACTIVERECORD_COMPILER=OFF \
    -DENABLE_APACHECONNECTOR=OFF -DENABLE_CPPPARSER=OFF -DENABLE_POCODOC=OFF >/dev/null
  cmake --build "$src/build" -j2 >/dev/null
  cmake --install "$src/build" >/dev/null
}

build_fltk() {
  local src=$1 prefix=$2
  # The bundled image and compression libraries keep the tool one file.
  cmake -S "$src" -B "$src/build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_DEPS_DIR/../../cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DOPTION_BUILD_SHARED_LIBS=OFF -DFLTK_BUILD_TEST=OFF -DFLTK_BUILD_EXAMPLES=OFF \
    -DOPTION_USE_GL=OFF -DOPTION_USE_SYSTEM_ZLIB=OFF -DOPTION_USE_SYSTEM_LIBPNG=OFF \
    -DOPTION_USE_SYSTEM_LIBJPEG=OFF -DOPTION_BUILD_HTML_DOCUMENTATION=OFF \
    -DOPTION_BUILD_PDF_DOCUMENTATION=OFF >/dev/null
  # Only what the tool links: the toolkit and its image formats (PNG, with
  # the bundled zlib, and the JPEG it references), not the forms library.
  # FLTK's install step wants every library, so these are put in place here.
  cmake --build "$src/build" -j2 --target fltk_images >/dev/null
  mkdir -p "$prefix/include/FL" "$prefix/lib"
  cp "$src"/FL/*.H "$src"/FL/*.h "$src/build/FL/abi-version.h" "$prefix/include/FL/"
  cp "$src"/build/lib/libfltk.a "$src"/build/lib/libfltk_images.a "$src"/build/lib/libfltk_png.a \
    "$src"/build/lib/libfltk_jpeg.a "$src"/build/lib/libfltk_z.a "$prefix/lib/"
}

toolchain_recipe() {
  cat "$WINDOWS_DEPS_DIR/../../cmake/mingw-w64-x86_64.cmake"
}

# library_key NAME [DEPENDENCY_KEY...]: the digest naming NAME's folder.
library_key() {
  local name=$1
  shift
  {
    declare -f "build_$name"
    case $name in
      openssl) echo "${OPENSSL_SOURCE[*]}"; printf '%s\n' "${OPENSSL_WINDOWS_DIRS[@]}" ;;
      poco) echo "${POCO_SOURCE[*]}"; cat "$WINDOWS_DEPS_DIR"/poco-*.patch "$WINDOWS_DEPS_DIR/poco-sources.txt"; toolchain_recipe ;;
      fltk) echo "${FLTK_SOURCE[*]}"; toolchain_recipe ;;
    esac
    echo "$*"
    "$MINGW-g++-posix" --version | head -n 1
    dpkg-query -W -f='${Version}\n' mingw-w64-x86-64-dev 2>/dev/null || true
  } | sha256sum | cut -c1-16
}

# children_ticks PID: processor ticks of the shell PID's finished children so far.
children_ticks() {
  awk '{ sub(/^.*\) /, ""); print $14 + $15 }' "/proc/$1/stat"
}

# library NAME SOURCE_ARRAY_NAME KEY [BUILD_ARGUMENT...]: prints NAME's
# folder, building it first when the cache has no complete one.
library() {
  local name=$1 sources=$2 key=$3
  shift 3
  local final=$WINDOWS_DEPS_CACHE/$name-$key
  if [ -f "$final/.complete" ]; then
    echo "$final"
    return 0
  fi
  local -n source_ref=$sources
  local tarball
  tarball=$(fetch_source "${source_ref[@]}") || return 1

  # Built beside the final folder and renamed into place only when
  # complete: a run cut off half-way leaves a work folder that no later
  # run takes for the cache (and that a later run removes).
  local stale
  for stale in "$WINDOWS_DEPS_CACHE"/.work-*; do
    [ -d "$stale" ] && ! kill -0 "${stale##*-}" 2>/dev/null && rm -rf "$stale"
  done
  local work=$WINDOWS_DEPS_CACHE/.work-$name-$key-$$
  rm -rf "$work"
  mkdir -p "$work/src" "$work/prefix"
  tar -xf "$tarball" -C "$work/src"
  local src
  src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d)
  deps_log "building $name into $final (once; later runs reuse it)"
  # Its output on standard error: standard output names the folder.
  local start=$SECONDS shell=$BASHPID ticks
  ticks=$(children_ticks "$shell")
  if ! (set -e; "build_$name" "$src" "$work/prefix" "$@") >&2; then
    echo "windows deps: building $name failed; its sources are in $work" >&2
    return 1
  fi
  local wall=$((SECONDS - start)) cpu=$((($(children_ticks "$shell") - ticks) / $(getconf CLK_TCK)))
  deps_log "$name built in $((wall / 60)) min $((wall % 60)) s (processors: $((cpu / 60)) min $((cpu % 60)) s)"
  touch "$work/prefix/.complete"
  if ! mv -T "$work/prefix" "$final" 2>/dev/null && [ ! -f "$final/.complete" ]; then
    echo "windows deps: could not move $name to $final" >&2
    return 1
  fi
  rm -rf "$work"
  echo "$final"
}

windows_deps_prefix() {
  local openssl poco fltk key
  key=$(library_key openssl)
  openssl=$(library openssl OPENSSL_SOURCE "$key") || return 1
  key=$(library_key poco "$(basename "$openssl")")
  poco=$(library poco POCO_SOURCE "$key" "$openssl") || return 1
  key=$(library_key fltk)
  fltk=$(library fltk FLTK_SOURCE "$key") || return 1
  echo "$openssl;$poco;$fltk"
}
