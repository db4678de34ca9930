#!/usr/bin/env bash
# Builds the static libraries a self-contained bucketcull links, for one
# target, from Debian's source packages, so Debian's security patches apply,
# into one prefix under ~/.cache:
#   x86_64-w64-mingw32  the Windows program and its tests: OpenSSL, nghttp2,
#                       curl, RE2, expat, GoogleTest and nlohmann-json's headers;
#   x86_64-linux-gnu, aarch64-linux-gnu
#                       the Linux release programs, linked -static: OpenSSL,
#                       nghttp2, c-ares, curl, RE2 and nlohmann-json's headers.
# The prefix is keyed by what decides its contents: the target, the build
# recipe (the end of this file, from its marker line on), the patches in
# scripts/patches/ of the packages it builds, the toolchain files, the
# compilers and the source versions.
# Editing the rest of this script keeps the prefix. A second run finds it and
# only prints its path; runs started together wait for each other instead of
# building twice. The last line printed is the prefix.
#
# Needs root (or sudo) the first time, to install packages and add Debian's
# source lists.
source "$(dirname "$0")/lib.sh"
repo=$(cd "$(dirname "$0")/.." && pwd)
host=${1:-}
jobs=${JOBS:-$(nproc)}

case $host in
  x86_64-w64-mingw32)
    toolchain=$repo/cmake/mingw-w64-x86_64.cmake
    cc=$host-gcc-posix cxx=$host-g++-posix
    # The name from before there were other targets: it keeps the prefixes
    # and the lock of older checkouts.
    name=mingw-deps
    ensure_packages g++-mingw-w64-x86-64-posix googletest
    source_packages=(openssl nghttp2 curl re2 expat)
    ;;
  x86_64-linux-gnu | aarch64-linux-gnu)
    toolchain=$repo/cmake/linux-static.cmake
    cc=$host-gcc cxx=$host-g++
    name=$host-deps
    if [ "$host" = aarch64-linux-gnu ]; then ensure_packages crossbuild-essential-arm64; fi
    source_packages=(openssl nghttp2 c-ares curl re2)
    ;;
  *) echo "usage: $0 x86_64-w64-mingw32|x86_64-linux-gnu|aarch64-linux-gnu" >&2; exit 2 ;;
esac
# The patches of the packages this target builds: a patch to one package
# keeps the prefixes that do not contain it.
patches=()
for p in "${source_packages[@]}"; do
  for f in "$repo"/scripts/patches/"$p"-*.patch; do
    if [ -e "$f" ]; then patches+=("$f"); fi
  done
done
ensure_packages g++ cmake make dpkg-dev patch perl python3 python3-six unicode-data \
  nlohmann-json3-dev

# Source lists: the same archives as the binary lists, as deb-src.
src_list=/etc/apt/sources.list.d/bucketcull-deb-src.sources
# (grep reads to the end: with -q it could stop early and fail the pipe.)
if ! apt-cache showsrc curl 2>/dev/null | grep '^Version:' >/dev/null; then  # no source lists yet
  if [ ! -e "$src_list" ]; then
    echo "Adding Debian's source lists: ${src_list%.sources}.*" >&2
    if [ -e /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        as_root tee "$src_list" >/dev/null
    else
      grep -h '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' |
        as_root tee "${src_list%.sources}.list" >/dev/null
    fi
  fi
  apt_update --again  # the new lists must be read even if this run updated before
fi

declare -A version
showsrc=$(apt-cache showsrc "${source_packages[@]}" 2>/dev/null |
  awk '/^Package: / { p = $2 } /^Version: / { print p, $2 }' | sort -k1,1 -k2V)
for p in "${source_packages[@]}"; do
  version[$p]=$(awk -v p="$p" '$1 == p { v = $2 } END { print v }' <<<"$showsrc")
  [ -n "${version[$p]}" ] || fail "no Debian source package for $p (are the deb-src lists there?)"
done
version[nlohmann-json3-dev]=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
if [ "$host" = x86_64-w64-mingw32 ]; then
  version[googletest]=$(dpkg-query -W -f='${Version}' googletest)
fi

recipe_marker='^# ---- The build recipe'
key=$( {
  echo "$host"
  sed -n "/$recipe_marker/,\$p" "$0"
  for f in "${patches[@]}"; do cat "$f"; done
  cat "$toolchain" "$repo/cmake/deps-prefix.cmake"
  $cxx --version | head -n1
  $cc --version | head -n1
  cmake --version | head -n1
  for p in "${!version[@]}"; do echo "$p=${version[$p]}"; done | sort
} | sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/bucketcull
prefix=$cache/$name-$key
mkdir -p "$cache"
# A complete prefix is never changed again: it needs no turn at the lock,
# which another key's build of the same target may hold for half an hour.
if [ -e "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
exec 9>"$cache/$name.lock"
if ! flock -n 9; then
  echo "Waiting for another build of the dependency prefix to finish ($cache/$name.lock)" >&2
  flock 9
fi
if [ -e "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

started=$(date +%s)
work=$cache/work-$key
rm -rf "$prefix" "$work"
mkdir -p "$prefix" "$work"
at_exit 'rm -rf "$work"'

# ---- The build recipe: everything from here to the end of the file makes the
# prefix, and its text is part of the prefix's key (above). Changes that leave
# the prefix's contents alone belong above this line.

# What the recipe does differently for each target.
case $host in
  x86_64-w64-mingw32)
    openssl_target=(mingw64)
    # Debian's backport of the rapid-reset fix calls clock_gettime, which the
    # static mingw runtime lacks; nghttp2 then falls back to its portable clock.
    nghttp2_options=(-DHAVE_CLOCK_GETTIME=OFF)
    # Windows resolves names itself; the Linux programs use c-ares (below).
    with_c_ares=0
    # The conforming XML reader the tests hold ours to, and the test
    # framework: the Windows build runs its unit tests, the Linux release
    # builds do not.
    with_test_libraries=1
    # The toolchain links in mingw-w64's runtime and winpthreads; GCC's
    # runtime libraries carry the runtime library exception and ask for no
    # notice.
    runtime_notice=(mingw-w64 /usr/share/doc/mingw-w64-x86-64-dev/copyright)
    ;;
  x86_64-linux-gnu | aarch64-linux-gnu)
    # The Linux programs look for roots and openssl.cnf where most
    # distributions keep them, /etc/ssl, rather than in this cache.
    openssl_target=(linux-${host%%-*} --openssldir=/etc/ssl)
    nghttp2_options=()
    with_c_ares=1
    with_test_libraries=0
    if [ "$host" = x86_64-linux-gnu ]; then
      runtime_notice=(glibc /usr/share/doc/libc6-dev/copyright)
    else
      runtime_notice=(glibc /usr/share/doc/libc6-dev-arm64-cross/copyright)
    fi
    ;;
esac

# Unpacks package $1 into $work/$1. When the archive lists a version whose
# Debian changes are no longer served (it happened to OpenSSL's security
# updates), the upstream tarball of that version, checked by apt against the
# signed index, is used as it is.
fetch() {
  local p=$1 v=${version[$1]}
  mkdir -p "$work/dl-$p"
  (cd "$work/dl-$p" && apt-get source --download-only -qq "$p=$v" >/dev/null 2>&1) || true
  local dsc
  dsc=$(ls "$work/dl-$p"/*.dsc 2>/dev/null | head -n1 || true)
  if [ -n "$dsc" ]; then
    dpkg-source --no-check -x "$dsc" "$work/$p" >/dev/null
  else
    local orig
    orig=$(ls "$work/dl-$p"/*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n1 || true)
    [ -n "$orig" ] || fail "could not fetch the source of $p $v"
    echo "note: $p $v: no Debian changes served; building the upstream tarball" >&2
    mkdir -p "$work/$p"
    tar -xf "$orig" -C "$work/$p" --strip-components=1
  fi
}

# The licence texts of what the program links in go out with the release
# archives, as their licences ask: Debian's copyright file of the source
# package, which lists every licence in it, or the upstream licence when the
# Debian changes were not served. keep_notice NAME FILE... keeps the first
# FILE that exists.
keep_notice() {
  local name=$1 file
  shift
  for file in "$@"; do
    if [ -f "$file" ]; then
      install -D -m 644 "$file" "$prefix/share/licenses/$name/copyright"
      return
    fi
  done
  fail "no licence text for $name among: $*"
}

cmake_build() {  # source dir, build dir, extra options...
  local src=$1 bld=$2
  shift 2
  cmake -S "$src" -B "$bld" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUCKETCULL_TARGET="$host" \
    -DBUCKETCULL_DEPS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >/dev/null
  cmake --build "$bld" -j"$jobs" >/dev/null
  cmake --install "$bld" >/dev/null
}

step() { echo "[$(($(date +%s) - started))s] $*" >&2; }

step "openssl ${version[openssl]}"
fetch openssl
keep_notice openssl "$work/openssl/debian/copyright" "$work/openssl/LICENSE.txt"
# Only the libraries: no programs, tests, manuals nor loadable modules.
(cd "$work/openssl" &&
  ./Configure "${openssl_target[@]}" --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib \
    no-shared no-tests no-dso no-engine >/dev/null &&
  make -j"$jobs" build_libs >/dev/null &&
  make install_dev >/dev/null)

step "nghttp2 ${version[nghttp2]}"
fetch nghttp2
keep_notice nghttp2 "$work/nghttp2/debian/copyright" "$work/nghttp2/COPYING"
cmake_build "$work/nghttp2" "$work/nghttp2-build" -DENABLE_LIB_ONLY=ON \
  -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF "${nghttp2_options[@]}"

# On Linux, curl resolves names with c-ares, which reads /etc/hosts and
# /etc/resolv.conf itself: glibc's resolver would load the system's NSS
# modules at run time, which a static program cannot do safely.
curl_resolver=()
if ((with_c_ares)); then
  step "c-ares ${version[c-ares]}"
  fetch c-ares
  keep_notice c-ares "$work/c-ares/debian/copyright" "$work/c-ares/LICENSE.md"
  # Each patch file says what it mends and where it comes from.
  for p in "$repo"/scripts/patches/c-ares-*.patch; do
    if [ -e "$p" ]; then patch -d "$work/c-ares" -p1 -s < "$p"; fi
  done
  cmake_build "$work/c-ares" "$work/c-ares-build" -DCARES_STATIC=ON -DCARES_SHARED=OFF \
    -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF -DCARES_STATIC_PIC=OFF
  curl_resolver=(-DENABLE_ARES=ON -DCURL_DISABLE_NETRC=ON)
fi

step "curl ${version[curl]}"
fetch curl
keep_notice curl "$work/curl/debian/copyright" "$work/curl/COPYING"
# Debian's curl 7.88.1 takes an idle HTTP/2 connection for dead, and opens a
# new one for the next request, whenever something is queued on it: on
# Windows Curl_socket_check (lib/select.c) reports every readable socket as
# an error, and http2_connisdead (lib/http2.c) counts a TLS record without
# application data as a failed read. The patches are curl 8.0.0's and
# 8.2.0's fixes; each file says more.
for p in "$repo"/scripts/patches/curl-*.patch; do
  patch -d "$work/curl" -p1 -s < "$p"
done
# HTTP only, over OpenSSL (the TLS key-exchange groups can be pinned only
# there), with HTTP/2; no compression, IDN, SSH, LDAP, SSPI, nor a built-in
# CA bundle: the program hands its roots in memory. No openssl.cnf is read at
# start-up, so no file in a shared folder can change the TLS settings.
cmake_build "$work/curl" "$work/curl-build" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DUSE_NGHTTP2=ON \
  -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DCURL_WINDOWS_SSPI=OFF -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCURL_CA_FALLBACK=OFF -DENABLE_MANUAL=OFF -DENABLE_UNIX_SOCKETS=OFF "${curl_resolver[@]}"

step "re2 ${version[re2]}"
fetch re2
keep_notice re2 "$work/re2/debian/copyright" "$work/re2/LICENSE"
# Debian's tarball leaves out the generated Unicode tables; they are made
# again from the unicode-data package, as Debian's own build does (its patch
# points the generators there).
(cd "$work/re2/re2" &&
  python3 make_unicode_casefold.py > unicode_casefold.cc &&
  python3 make_unicode_groups.py > unicode_groups.cc &&
  perl make_perl_groups.pl > perl_groups.cc)
cmake_build "$work/re2" "$work/re2-build" -DRE2_BUILD_TESTING=OFF
mkdir -p "$prefix/lib/pkgconfig"
cat > "$prefix/lib/pkgconfig/re2.pc" <<PC
prefix=$prefix
Name: re2
Description: RE2 is a fast, safe, thread-friendly regular expression engine.
Version: ${version[re2]%%+*}
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lre2
PC

if ((with_test_libraries)); then
  step "expat ${version[expat]}"
  fetch expat
  # Its sources are in a folder of the same name.
  cmake_build "$work/expat/expat" "$work/expat-build" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=ON

  step "googletest ${version[googletest]}"
  cmake_build /usr/src/googletest "$work/googletest-build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
fi

step "nlohmann-json ${version[nlohmann-json3-dev]}"
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
keep_notice nlohmann-json /usr/share/doc/nlohmann-json3-dev/copyright

keep_notice "${runtime_notice[@]}"

rm -rf "$prefix/share/man" "$prefix/share/doc" "$prefix/ssl" "$prefix/bin"
touch "$prefix/.complete"
step "done: $(du -sh "$prefix" | cut -f1)"
echo "$prefix"
