#!/usr/bin/env bash
# Cross-builds the libraries the Windows launcher links statically: curl (HTTP and HTTPS over
# Schannel only), OpenSSL's libcrypto (SHA-256 and Ed25519) and libidn2 (with its included copy
# of libunistring), from Debian's own source packages, with the mingw-w64 toolchain.
#
# Two more pieces are for the Windows tests only and never reach the launcher: OpenSSL's libssl,
# for the TLS servers the HTTP client's tests run, and cpp-httplib's single header. Debian's
# libcpp-httplib-dev ships a header that only declares the library (its code is in a Linux
# shared library), so the whole header comes from Debian's source package. Both live under
# <prefix>/tests/, apart from what the launcher links.
#
# The result goes into a cache outside the checkout, one folder per set of source versions:
#   ${QB_WINDOWS_DEPS:-$HOME/.cache/quellbrand/windows-deps}/curl-<v>_openssl-<v>_libidn2-<v>_cpp-httplib-<v>_recipe-<n>/
# A folder that is already there is reused, so a second run only asks apt for the versions.
# The unpacked Debian sources stay in <cache>/sources/, beside the libraries built from them.
# The libraries are configured for that folder but installed under a staging root first
# (DESTDIR) and moved into place once all of them are there, so an interrupted build leaves no
# half-filled prefix behind and the pkg-config files name the final folder. The script also writes the chosen folder's path into
# <cache>/prefix, where cmake/mingw-w64.cmake looks for it when QB_WINDOWS_DEPS_PREFIX is not
# given. The last line of output is the prefix.
#
# Debian's machines often have no deb-src line; as root this script adds one for the same
# Debian archive the binary packages come from (it never edits the existing entries).
set -euo pipefail

host=x86_64-w64-mingw32
jobs=${QB_JOBS:-6}
cache_root=${QB_WINDOWS_DEPS:-$HOME/.cache/quellbrand/windows-deps}
packages=(curl openssl libidn2 cpp-httplib)

# The packages the cross build and the Wine tests need. dpkg-dev provides dpkg-source, which
# apt-get source uses to unpack and patch.
tool_packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine dpkg-dev make perl
  cmake ninja-build pkg-config libgtest-dev xvfb xauth)

as_root_or_say() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "This step needs root. Run as root:" >&2
    echo "  $*" >&2
    exit 1
  fi
  "$@"
}

ensure_tools() {
  local missing=() package status
  for package in "${tool_packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  export DEBIAN_FRONTEND=noninteractive
  as_root_or_say apt-get update -qq
  as_root_or_say apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# apt reads only *.list and *.sources files; anything else in the folder is switched off.
apt_source_files() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && printf '%s\n' "$file"
  done
}

has_deb_src() {
  local file
  while read -r file; do
    case "$file" in
      *.sources) grep -Eq '^Types:.*\bdeb-src\b' "$file" && return 0 ;;
      *) grep -Eq '^[[:space:]]*deb-src[[:space:]]' "$file" && return 0 ;;
    esac
  done < <(apt_source_files)
  return 1
}

# Writes deb-src twins of the Debian archive's own entries (deb822 stanzas and one-line
# entries alike) into a file of its own. Third-party archives are left out: they often carry no
# sources, and a failing source list would stop apt-get update.
ensure_deb_src() {
  has_deb_src && return 0
  local file twins
  twins=$(mktemp)
  while read -r file; do
    case "$file" in
      *.sources)
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             {
               n = split($0, lines, "\n"); debian = 0; binary = 0; out = ""
               for (i = 1; i <= n; i++) {
                 if (lines[i] ~ /^URIs:.*debian\.org/) debian = 1
                 if (lines[i] ~ /^Types:/) {
                   if (lines[i] ~ /[: ]deb( |$)/) binary = 1
                   lines[i] = "Types: deb-src"
                 }
                 out = out lines[i] (i < n ? "\n" : "")
               }
               if (debian && binary) print out
             }' "$file" >>"$twins"
        ;;
      *)
        grep -E '^[[:space:]]*deb[[:space:]][^#]*debian\.org' "$file" |
          sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' | sed 's/$/\n/' >>"$twins" || true
        ;;
    esac
  done < <(apt_source_files)
  if [ ! -s "$twins" ]; then
    rm -f "$twins"
    echo "No Debian archive entry found in the apt sources to add a deb-src entry for" >&2
    exit 1
  fi
  echo "Adding deb-src entries for the Debian archive in /etc/apt/sources.list.d/quellbrand-deb-src.sources" >&2
  as_root_or_say install -m 0644 "$twins" /etc/apt/sources.list.d/quellbrand-deb-src.sources
  rm -f "$twins"
  as_root_or_say apt-get update -qq
}

# Unpacks the newest source version of a package that the archive can actually deliver (a
# mirror may list a security update it does not serve yet) into <cache>/sources/, once, and
# prints its folder. Sources already there are used without asking the archive again.
source_tree() {
  local package=$1 version folder scratch
  for version in $(apt-cache showsrc --only-source "$package" | awk '/^Version:/ { print $2 }' | sort -rV); do
    folder="$cache_root/sources/$package-$version"
    if [ ! -f "$folder/.complete" ]; then
      scratch=$(mktemp -d "$cache_root/sources/.fetch-XXXXXX")
      if ! (cd "$scratch" && apt-get source -qq "$package=$version" >/dev/null 2>&1); then
        echo "$package $version could not be fetched; trying an older version" >&2
        rm -rf "$scratch"
        continue
      fi
      rm -rf "$folder"
      mv "$scratch" "$folder"
      touch "$folder/.complete"
    fi
    printf '%s\n' "$folder"
    return 0
  done
  echo "apt-get source could fetch no version of $package (is there a deb-src entry and an apt-get update?)" >&2
  exit 1
}

# Prints the seconds a command took to stderr and into the prefix's build-times file.
timed() {
  local name=$1 start end
  shift
  start=$(date +%s)
  # The compilers' warnings about the libraries' own code go to a log; it is shown on failure.
  # It runs as a job of its own so that errexit holds inside it, which an if would switch off.
  "$@" >"$work/$name.log" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$work/$name.log" >&2
    echo "Building $name failed; the whole log is $work/$name.log" >&2
    exit 1
  fi
  end=$(date +%s)
  printf '%s %s s\n' "$name" "$((end - start))" | tee -a "$out/build-times.txt" >&2
}

# Copies a package's unpacked source into the work folder, so that every build starts from a
# clean tree, and prints the copy's folder.
fetch() {
  local package=$1
  cp -a "${trees[$package]}" "$work/$package"
  find "$work/$package" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1
}

# Every configure run sees only the prefix's pkg-config files, so the host's libraries
# (libpsl, libidn2, zlib, nghttp2) cannot slip into a Windows library.
cross_env() {
  export PKG_CONFIG_LIBDIR="$out/lib/pkgconfig"
  export PKG_CONFIG_PATH=""
  export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
  export RC=$host-windres WINDRES=$host-windres
}

# libcrypto keeps three folders in its code: where it looks for its configuration file
# (OPENSSLDIR), its engines and its provider modules. They default to folders below the prefix,
# which is this machine's cache: a path that names the builder's home, so that no one else
# could rebuild the same launcher, and that Windows reads as \root\.cache\... on the current
# drive, where any user may create the folders and plant a configuration that loads a module into
# another user's launcher. They are set to the folders OpenSSL's own Windows builds use, which
# only an administrator can write. The make variables override what Configure derived.
openssl_folders=(
  "OPENSSLDIR=C:/Program Files/Common Files/SSL"
  "ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3"
  "MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules"
)

build_openssl() {
  local source
  source=$(fetch openssl)
  cd "$source"
  # The build information names the build's date; Debian's changelog gives a fixed one.
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
  export SOURCE_DATE_EPOCH
  # The libraries alone: no programs, engines, loadable modules or legacy provider. The assembly
  # stays in, for the SHA extensions the hashing speed depends on.
  # Configure adds the cross prefix to CC itself, so the environment's full names must not reach it.
  env -u CC -u CXX -u AR -u RANLIB -u RC -u WINDRES \
    ./Configure mingw64 --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib \
    no-shared no-dso no-engine no-module no-legacy no-tests no-ui-console no-comp \
    no-ssl3 no-srp no-psk no-ct no-ocsp no-cms no-ts no-dgram no-srtp \
    CC=gcc-posix CXX=g++-posix
  # libcrypto on its own first, so that the time libssl adds shows as a line of its own.
  make -j"$jobs" "${openssl_folders[@]}" build_generated
  make -j"$jobs" "${openssl_folders[@]}" libcrypto.a
}

# libssl is for the tests' TLS servers only: it goes to <prefix>/tests/lib, where the
# launcher's pkg-config files do not look, and it has no pkg-config file of its own.
build_libssl() {
  cd "$(find "$work/openssl" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)"
  make -j"$jobs" "${openssl_folders[@]}" libssl.a
  make -j"$jobs" "${openssl_folders[@]}" build_libs
  make "${openssl_folders[@]}" install_dev DESTDIR="$stage"
  mkdir -p "$out/tests/lib"
  mv "$out/lib/libssl.a" "$out/tests/lib/libssl.a"
  rm -f "$out/lib/pkgconfig/libssl.pc" "$out/lib/pkgconfig/openssl.pc"
}

# cpp-httplib is a single header to copy; its licence stays with it, out of the shipped notices.
install_httplib() {
  local source
  source=$(fetch cpp-httplib)
  mkdir -p "$out/tests/include"
  cp "$source/httplib.h" "$out/tests/include/httplib.h"
  cp "$source/LICENSE" "$out/tests/cpp-httplib-LICENSE"
}

build_libidn2() {
  local source
  source=$(fetch libidn2)
  cd "$source"
  ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --disable-nls --disable-doc --disable-gtk-doc \
    --disable-valgrind-tests --disable-rpath --without-libiconv-prefix
  # The library, its header and pkg-config file; the idn2 program and manuals are not shipped.
  make -j"$jobs" -C gl
  make -j"$jobs" -C unistring
  make -j"$jobs" -C lib
  make -C lib install DESTDIR="$stage"
  make install-pkgconfigDATA DESTDIR="$stage"
}

build_curl() {
  local source
  source=$(fetch curl)
  cd "$source"
  # HTTP and HTTPS through Schannel and nothing else: the launcher does its own IDNA, takes no
  # compressed bodies and speaks no other protocol. The roots come from the launcher itself.
  ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --with-schannel --without-ca-bundle --without-ca-path --without-ca-fallback \
    --disable-dict --disable-file --disable-ftp --disable-gopher --disable-imap \
    --disable-ldap --disable-ldaps --disable-mqtt --disable-pop3 --disable-rtsp \
    --disable-smb --disable-smtp --disable-telnet --disable-tftp \
    --without-libssh2 --without-libssh --without-wolfssh --without-nghttp2 --without-nghttp3 \
    --without-ngtcp2 --without-quiche --without-msh3 --without-hyper --without-zlib \
    --without-brotli --without-zstd --without-libpsl --without-libidn2 --without-winidn \
    --without-librtmp --without-libgsasl --disable-manual --disable-libcurl-option
  make -j"$jobs" -C lib
  make -C lib install DESTDIR="$stage"
  make -C include install DESTDIR="$stage"
  make install-pkgconfigDATA DESTDIR="$stage"
}

main() {
  ensure_tools
  ensure_deb_src
  local package key="" tree
  declare -gA trees
  mkdir -p "$cache_root/sources"
  # Two checkouts building at once would share the work folder and remove each other's files:
  # one run at a time per cache, the second one then finds the first one's libraries.
  exec 9>"$cache_root/.lock"
  flock 9
  for package in "${packages[@]}"; do
    tree=$(source_tree "$package")
    trees[$package]=$tree
    key+="${key:+_}${tree##*/}"
  done
  # The recipe's number goes up whenever the libraries are built differently from the same
  # sources, so that a cache built the old way is not taken for the new one.
  key+="_recipe-2"
  prefix="$cache_root/$key"
  mkdir -p "$cache_root"
  if [ ! -d "$prefix" ]; then
    work="$cache_root/work-$key"
    stage="$cache_root/stage-$key"
    out="$stage$prefix"
    rm -rf "$work" "$stage"
    mkdir -p "$work" "$out/lib/pkgconfig"
    (cross_env && timed libcrypto build_openssl)
    (cross_env && timed libssl build_libssl)
    (cross_env && timed cpp-httplib install_httplib)
    (cross_env && timed libidn2 build_libidn2)
    (cross_env && timed curl build_curl)
    cp "$work"/*/*.dsc "$out/"
    # The licence texts travel with the libraries, for the notices that ship beside the
    # executable.
    mkdir -p "$out/licenses"
    cp "$work"/openssl/openssl-*/LICENSE.txt "$out/licenses/openssl-LICENSE.txt"
    cp "$work"/curl/curl-*/COPYING "$out/licenses/curl-COPYING"
    # libidn2's COPYING says which of its files carry which licence; its copy of the libunistring
    # modules (unistring/) is under the same LGPL-3.0-or-later / GPL-2.0-or-later terms.
    for file in COPYING COPYING.LESSERv3 COPYINGv2 COPYING.unicode; do
      cp "$work"/libidn2/libidn2-*/"$file" "$out/licenses/libidn2-$file"
    done
    rmdir "$out/bin" 2>/dev/null || true
    mv "$out" "$prefix"
    rm -rf "$work" "$stage"
  fi
  printf '%s\n' "$prefix" >"$cache_root/prefix"
  echo "Windows libraries in:" >&2
  printf '%s\n' "$prefix"
}

main "$@"
