#!/usr/bin/env bash
# Builds the C libraries the Windows agent links (OpenSSL 3, zstd, bzip2,
# c-ares, libdivsufsort) as static libraries for the mingw-w64 triples, from
# Debian's own source packages (`apt-get source`: the versions Debian ships,
# with Debian's patches; nothing else is downloaded). Boost, nlohmann-json and
# GoogleTest are not built here: the Windows build uses Debian's headers and
# /usr/src/googletest directly (cmake/WinDeps.cmake).
#
# Each triple is installed into
#   ${NUBRIX_WIN_DEPS_CACHE:-$HOME/.cache/nubrix-win-deps}/<key>/<triple>
# (include/, lib/). <key> names the source versions, this recipe's revision
# and a digest of its build steps, so a Debian update or a recipe change
# builds a new prefix beside the old one. Two triples build side by side. A complete prefix has a stamp file, written last; a prefix with
# the stamp is reused as it is, so a second run takes seconds.
#
# Usage:
#   scripts/win-deps.sh [--triple T]...     build (default: both triples)
#   scripts/win-deps.sh --print-prefix T    build T when needed, print its prefix
#   scripts/win-deps.sh --print-key         print the cache key only
# Build logs go to <key>/logs/; the tail of the failing one is shown on error.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

# The key also holds a digest of the build steps (recipe_digest); bump this for
# a change that digest does not see: a new key, a new build.
RECIPE=r1
ALL_TRIPLES=(x86_64-w64-mingw32 i686-w64-mingw32)
SOURCES=(openssl libzstd bzip2 c-ares libdivsufsort)
CACHE=${NUBRIX_WIN_DEPS_CACHE:-$HOME/.cache/nubrix-win-deps}
JOBS=${NUBRIX_WIN_DEPS_JOBS:-2}
DEB_SRC_FILE=/etc/apt/sources.list.d/nubrix-deb-src.sources

usage() { sed -n '17,21p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
say() { echo "win-deps: $*" >&2; }
die() { say "$*"; exit 1; }

triples=()
print_prefix=""
print_key=0
while [ $# -gt 0 ]; do
  case $1 in
    --triple) [ $# -ge 2 ] || usage; triples+=("$2"); shift 2 ;;
    --print-prefix) [ $# -ge 2 ] || usage; print_prefix=$2; triples=("$2"); shift 2 ;;
    --print-key) print_key=1; shift ;;
    -h|--help) usage ;;
    *) usage ;;
  esac
done
[ ${#triples[@]} -gt 0 ] || triples=("${ALL_TRIPLES[@]}")
for t in "${triples[@]}"; do
  case $t in
    x86_64-w64-mingw32|i686-w64-mingw32) ;;
    *) die "unknown triple \"$t\" (known: ${ALL_TRIPLES[*]})" ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# --- Debian source versions ---------------------------------------------------

# Every version of a source package the lists know, newest first (no download).
known_versions() {  # <package>
  local v sorted=() i
  while read -r v; do
    i=${#sorted[@]}
    sorted+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${sorted[i-1]}" lt "$v"; do
      sorted[i]=${sorted[i-1]}
      i=$((i - 1))
    done
    sorted[i]=$v
  done < <(apt-cache showsrc "$1" 2>/dev/null | awk '$1 == "Version:" { print $2 }' | sort -u)
  [ ${#sorted[@]} -gt 0 ] && printf '%s\n' "${sorted[@]}"
}

# Adds a deb-src twin of every Debian "deb" stanza (same URIs, suites,
# components and Signed-By) in a file of its own, then refreshes the lists.
enable_deb_src() {
  local main=/etc/apt/sources.list.d/debian.sources
  if [ ! -f "$DEB_SRC_FILE" ]; then
    local tmp
    tmp=$(mktemp)
    if [ -f "$main" ]; then
      awk '/^Types:/ { if ($0 ~ /(^|[ \t])deb([ \t]|$)/) print "Types: deb-src"; else print; next } { print }' \
        "$main" >"$tmp"
    elif [ -f /etc/apt/sources.list ]; then
      # One-line format: the same entries as deb822.
      awk '$1 == "deb" {
             sub(/^deb[ \t]+/, ""); opts = ""
             if ($1 ~ /^\[/) { opts = $1; sub(/^\[[^]]*\][ \t]*/, "") }
             printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $1, $2
             for (i = 3; i <= NF; i++) printf " %s", $i
             printf "\n"
             if (match(opts, /signed-by=[^] ]+/)) printf "Signed-By: %s\n", substr(opts, RSTART + 10, RLENGTH - 10)
             printf "\n" }' /etc/apt/sources.list >"$tmp"
    fi
    if ! grep -q '^Types: deb-src' "$tmp"; then
      rm -f "$tmp"
      die "no Debian package source found in $main or /etc/apt/sources.list"
    fi
    say "adding source package entries in $DEB_SRC_FILE"
    $SUDO install -m 0644 "$tmp" "$DEB_SRC_FILE"
    rm -f "$tmp"
  fi
  say "refreshing the package lists"
  local log
  log=$(mktemp)
  if ! $SUDO apt-get update -qq >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    die "apt-get update failed"
  fi
  rm -f "$log"
}

# Every known version of every source package: the state of the lists.
lists_state() {
  local p
  for p in "${SOURCES[@]}"; do
    printf '%s %s\n' "$p" "$(known_versions "$p" | tr '\n' ' ')"
  done
}

state=$(lists_state)
if awk 'NF < 2 { bad = 1 } END { exit !bad }' <<<"$state"; then
  enable_deb_src
  state=$(lists_state)
  if awk 'NF < 2 { bad = 1 } END { exit !bad }' <<<"$state"; then
    die "apt knows no version of: $(awk 'NF < 2 { printf "%s ", $1 }' <<<"$state")"
  fi
fi

mkdir -p "$CACHE"
# Two runs at once (CI and a developer, two worktrees) fetch and build once.
exec 9>"$CACHE/.lock"
flock 9

DL=$CACHE/downloads
download_source() {  # <package> <version>: the Debian source files, into $DL
  local dir=$DL/${1}_$2
  [ -f "$dir/.complete" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  # apt checks every file against the signed package lists.
  if (cd "$dir" && apt-get source --download-only -qq "$1=$2" >"$dir.log" 2>&1); then
    rm -f "$dir.log"
    touch "$dir/.complete"
    return 0
  fi
  tail -n 5 "$dir.log" >&2
  rm -rf "$dir" "$dir.log"
  return 1
}

# The newest version the mirror actually serves (a mirror can list a
# security update whose source it does not carry), remembered per state of
# the lists so that later runs need no network.
CHOICE=$CACHE/choices/$(printf '%s\n%s\n' "$RECIPE" "$state" | sha256sum | cut -c1-16)
if [ -f "$CHOICE" ]; then
  versions=$(cat "$CHOICE")
else
  versions=""
  for p in "${SOURCES[@]}"; do
    got=""
    while read -r v; do
      if download_source "$p" "$v"; then got=$v; break; fi
      say "warning: the mirror does not serve the Debian source $p $v; trying the next older version"
    done < <(known_versions "$p")
    [ -n "$got" ] || die "no version of the Debian source $p can be fetched"
    versions+="$p $got"$'\n'
  done
  versions=${versions%$'\n'}
  mkdir -p "$CACHE/choices"
  printf '%s\n' "$versions" >"$CHOICE.tmp"
  mv "$CHOICE.tmp" "$CHOICE"
fi

# --- sources --------------------------------------------------------------------

fetch_sources() {
  local p v dir
  mkdir -p "$SRC"
  while read -r p v; do
    dir=$SRC/$p
    [ -f "$dir/.unpacked" ] && continue
    rm -rf "$dir"
    download_source "$p" "$v" || die "cannot fetch the Debian source $p $v"
    say "unpacking Debian source $p $v"
    # dpkg-source applies Debian's patches.
    run_logged "unpack-$p.log" dpkg-source -x "$DL/${p}_$v/${p}_${v#*:}.dsc" "$dir"
    if [ "$p" = openssl ]; then
      # Debian's "pic" patch makes the 32-bit x86 assembler modules always
      # call through the ELF GOT, which a Windows object cannot hold; it
      # touches nothing else, so it is taken back out.
      run_logged "unpack-$p-pic.log" patch -d "$dir" -R -p1 -i "$dir/debian/patches/pic.patch"
    fi
    touch "$dir/.unpacked"
  done <<<"$versions"
}

# --- per-library builds ------------------------------------------------------------

run_logged() {  # <log name> <command...>: quiet unless it fails
  local log=$KEYDIR/logs/$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    die "failed: $* (full log: $log)"
  fi
}

# Static, without loadable modules or engines, and without the algorithm and
# protocol families nothing here calls: the agent needs TLS 1.2 and 1.3 as a
# client (the tests' HTTPS server: as a server too) with RSA, ECDSA and
# Ed25519 keys, ECDHE/DHE, AES-GCM/CBC and ChaCha20-Poly1305, X.509 path
# verification, SHA-1/2 and MD5. What Boost.Asio's and Beast's TLS headers
# call (DH parameters, RSA keys, the deprecated-but-present 3.0 calls) stays.
# Leaving the rest out about halves what is compiled.
OPENSSL_OPTIONS=(no-shared no-module no-engine no-tests no-ui-console
  no-legacy
  no-aria no-bf no-blake2 no-camellia no-cast no-des no-idea no-md4 no-mdc2 no-rc2 no-rc4
  no-rmd160 no-seed no-sm2 no-sm3 no-sm4 no-whirlpool no-siphash no-siv no-ocb no-scrypt
  no-dsa no-ec2m no-srp no-psk
  no-cmp no-cms no-ct no-ocsp no-ts no-rfc3779 no-comp
  no-dtls no-sctp no-srtp no-ssl3 no-tls1 no-tls1_1 no-nextprotoneg)

build_openssl() {  # <triple> <prefix> <build dir>
  local triple=$1 prefix=$2 dir=$3/openssl target
  case $triple in
    x86_64-*) target=mingw64 ;;
    i686-*) target=mingw ;;
  esac
  mkdir -p "$dir"
  # Only the libraries (build_libs, install_dev: no programs or manuals).
  #
  # The folders OpenSSL reads on the player's machine are compiled into
  # libcrypto: OPENSSLDIR holds openssl.cnf and the default trusted
  # certificates. Left to Configure they would be this machine's paths, which
  # Windows reads on the current drive (C:\root\.cache\...), folders any
  # Windows user may create, so a planted file could add a trusted root.
  # They are set to the usual Windows folders, writable only by
  # administrators (Configure takes only paths absolute on this machine,
  # hence the make variables).
  local windirs=(OPENSSLDIR="C:/Program Files/Common Files/SSL"
                 ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3"
                 MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules")
  (
    cd "$dir"
    export CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" RC="$triple-windres"
    run_logged "openssl-$triple-configure.log" perl "$SRC/openssl/Configure" "$target" \
      --prefix="$prefix" --libdir=lib "${OPENSSL_OPTIONS[@]}" -O2
    # LIBS: libcrypto and libssl only, not the command-line tool's helper
    # library that build_libs makes too.
    run_logged "openssl-$triple-build.log" make -j"$JOBS" build_libs LIBS="libcrypto.a libssl.a" "${windirs[@]}"
    run_logged "openssl-$triple-install.log" make install_dev LIBS="libcrypto.a libssl.a" "${windirs[@]}"
  )
  # Nothing of this machine's paths may be left in the library.
  if grep -aqF "$prefix" "$prefix/lib/libcrypto.a" ||
     ! grep -aqF "C:/Program Files/Common Files/SSL" "$prefix/lib/libcrypto.a"; then
    die "$triple: libcrypto.a does not hold the Windows folders"
  fi
}

build_zstd() {  # <triple> <prefix> <build dir>
  local triple=$1 prefix=$2 dir=$3/zstd
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -a "$SRC/libzstd/lib" "$dir/lib"
  run_logged "zstd-$triple.log" make -C "$dir/lib" -j"$JOBS" libzstd.a \
    CC="$triple-gcc-posix" AR="$triple-ar" CFLAGS="-O2" ZSTD_LEGACY_SUPPORT=0
  mkdir -p "$prefix/lib" "$prefix/include"
  install -m 0644 "$dir/lib/libzstd.a" "$prefix/lib/"
  install -m 0644 "$dir/lib/zstd.h" "$dir/lib/zstd_errors.h" "$dir/lib/zdict.h" "$prefix/include/"
}

build_bzip2() {  # <triple> <prefix> <build dir>
  local triple=$1 prefix=$2 dir=$3/bzip2
  mkdir -p "$dir"
  # The library's objects only (the bzip2 program and its tests are not needed).
  run_logged "bzip2-$triple.log" xargs -P "$JOBS" -I{} "$triple-gcc-posix" -O2 -D_FILE_OFFSET_BITS=64 \
    -c "$SRC/bzip2/{}.c" -o "$dir/{}.o" \
    <<<"$(printf '%s\n' blocksort huffman crctable randtable compress decompress bzlib)"
  rm -f "$dir/libbz2.a"
  run_logged "bzip2-$triple-ar.log" "$triple-ar" rcs "$dir/libbz2.a" "$dir"/*.o
  mkdir -p "$prefix/lib" "$prefix/include"
  install -m 0644 "$dir/libbz2.a" "$prefix/lib/"
  install -m 0644 "$SRC/bzip2/bzlib.h" "$prefix/include/"
}

cmake_toolchain() {  # <triple>
  case $1 in
    x86_64-*) echo "$ROOT/cmake/toolchain-mingw-x86_64.cmake" ;;
    i686-*) echo "$ROOT/cmake/toolchain-mingw-i686.cmake" ;;
  esac
}

build_cmake_lib() {  # <name> <triple> <prefix> <build dir> [cmake args...]
  local name=$1 triple=$2 prefix=$3 dir=$4/$1
  shift 4
  rm -rf "$dir"
  run_logged "$name-$triple-configure.log" cmake -S "$SRC/$name" -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$(cmake_toolchain "$triple")" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib "$@"
  run_logged "$name-$triple-build.log" cmake --build "$dir" -j "$JOBS"
  run_logged "$name-$triple-install.log" cmake --install "$dir"
  # The libraries and headers only: no manuals or programs.
  rm -rf "$prefix/share" "$prefix/bin"
}

build_cares() {  # <triple> <prefix> <build dir>
  # Debian's backported fix of the IPv6 address parser uses INADDRSZ, which
  # only the Unix resolver headers define (the size of an IPv4 address).
  build_cmake_lib c-ares "$@" -DCMAKE_C_FLAGS=-DINADDRSZ=4 -DCARES_STATIC=ON -DCARES_SHARED=OFF \
    -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF -DCARES_INSTALL=ON
}

build_divsufsort() {  # <triple> <prefix> <build dir>
  build_cmake_lib libdivsufsort "$@" -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DIVSUFSORT64=ON -DUSE_OPENMP=OFF
}

# --- end of the recipe ----------------------------------------------------------
# The cache key holds a digest of everything from "--- sources" down to here
# (comments and blank lines aside): a changed option or step builds a new prefix.
recipe_digest() {
  sed -n '/^# --- sources -/,/^# --- end of the recipe -/p' "$ROOT/scripts/win-deps.sh" |
    grep -v -E '^[[:space:]]*(#|$)' | sha256sum | cut -c1-8
}

# Links tests/windeps (every library through cmake/WinDeps.cmake) against
# the new prefix: a library that is missing, half built or needs a system
# library the snippet does not name fails here, not in the agent's build.
check_prefix() {  # <triple>
  local triple=$1 dir=$KEYDIR/build/check-$1
  rm -rf "$dir"
  run_logged "check-$triple-configure.log" cmake -S "$ROOT/tests/windeps" -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$(cmake_toolchain "$triple")" -DCMAKE_BUILD_TYPE=Release \
    -DNUBRIX_WIN_DEPS_PREFIX="$KEYDIR/$triple"
  run_logged "check-$triple-build.log" cmake --build "$dir"
  rm -rf "$dir"
}

build_triple() {  # <triple>
  local triple=$1 prefix=$KEYDIR/$1 build=$KEYDIR/build/$1 lib start
  start=$SECONDS
  # A prefix without the stamp is half made (or made by another compiler):
  # start it again, but keep the libraries a broken-off run finished.
  if [ -f "$prefix/.nubrix-win-deps-stamp" ]; then rm -rf "$prefix" "$build"; fi
  mkdir -p "$prefix" "$build"
  for lib in zstd bzip2 cares divsufsort openssl; do
    [ -f "$build/.done-$lib" ] && continue
    say "$triple: building $lib"
    "build_$lib" "$triple" "$prefix" "$build"
    touch "$build/.done-$lib"
  done
  stamp_text "$triple" >"$prefix/.nubrix-win-deps-stamp"
  if ! (check_prefix "$triple"); then
    rm -f "$prefix/.nubrix-win-deps-stamp"
    die "$triple: the libraries do not link; see $KEYDIR/logs/check-$triple-*.log"
  fi
  rm -rf "$build"
  say "$triple: done in $((SECONDS - start)) s: $prefix"
}

key=""
while read -r p v; do key+="${p}-${v}_"; done <<<"$versions"
key+=$RECIPE-$(recipe_digest)
if [ "$print_key" = 1 ]; then echo "$key"; exit 0; fi

KEYDIR=$CACHE/$key
SRC=$KEYDIR/src
mkdir -p "$KEYDIR/logs"

# The stamp records the compiler too: a new mingw-w64 rebuilds the prefix.
stamp_text() {  # <triple>
  echo "key: $key"
  echo "compiler: $("$1-gcc-posix" -dumpfullversion 2>/dev/null || echo missing)"
}

complete() {  # <triple>
  [ -f "$KEYDIR/$1/.nubrix-win-deps-stamp" ] &&
    [ "$(cat "$KEYDIR/$1/.nubrix-win-deps-stamp")" = "$(stamp_text "$1")" ]
}

todo=()
for t in "${triples[@]}"; do complete "$t" || todo+=("$t"); done

if [ ${#todo[@]} -gt 0 ]; then
  ./scripts/install-deps.sh mingw-w64 dpkg-dev perl make cmake ninja-build
fi

if [ ${#todo[@]} -gt 0 ]; then
  fetch_sources
  # The triples side by side: each has long steps that use one core
  # (OpenSSL's Configure, c-ares' CMake checks, linking), which the other
  # fills on a two-core machine.
  pids=()
  for t in "${todo[@]}"; do
    build_triple "$t" &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  [ "$failed" = 0 ] || die "a triple failed to build (see above)"
  # The downloads stay; the unpacked trees are made again when needed.
  rm -rf "$SRC"
fi

if [ -n "$print_prefix" ]; then
  echo "$KEYDIR/$print_prefix"
else
  for t in "${triples[@]}"; do say "$t: $KEYDIR/$t"; done
fi
