#!/usr/bin/env bash
# libpq and the OpenSSL it speaks TLS with, for the `windows` preset (the
# production record's shared server).
#   scripts/windows-libpq.sh
# Builds Debian's own openssl and postgresql-15 source packages (Debian's
# patches applied) for mingw-w64 into $VARO_LIBPQ_MINGW (default
# ~/.cache/varo/libpq-mingw64): include/ (libpq-fe.h, openssl/), lib/ (import
# libraries) and bin/ (libpq.dll, libssl-3-x64.dll, libcrypto-3-x64.dll),
# with each project's licence in share/; prints that folder. The newest source
# the machine's Debian sources offer is built; the cache is reused until the
# host's libssl-dev or libpq-dev changes version (a security update), then
# built again. Only the libraries are built (no programs, tests or manuals),
# with make -j2. The machine's apt sources are never edited: the deb-src
# lines are handed to apt on its command line.
set -euo pipefail
# shellcheck source=debian-source.sh
. "$(dirname "$0")/debian-source.sh"

DEST="${VARO_LIBPQ_MINGW:-$HOME/.cache/varo/libpq-mingw64}"
HOST=x86_64-w64-mingw32
JOBS=2
# Where the DLLs look for OpenSSL's configuration, engines and modules: folders
# only an administrator may write. Left to the build, they would be this
# machine's Linux paths, which on Windows any user may create (C:\root\...)
# and so plant a configuration every program using these DLLs loads.
SSL_DIR_WINDOWS="C:/Program Files/Common Files/SSL"
SSL_LIB_WINDOWS="C:/Program Files/OpenSSL/lib"
PG_ETC_WINDOWS="C:/Program Files/PostgreSQL/etc"

say() { echo "windows-libpq: $*" >&2; }

# quiet COMMAND...: runs it with its output in a log (the compilers' warnings
# on these projects' code are theirs); the log's end is shown when it fails.
quiet() {
  local log="$work/step.log"
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    say "failed: $*"
    return 1
  fi
}

# The cache's key: the host's versions of both libraries.
key=""
for p in libssl-dev libpq-dev; do
  v="$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || true)"
  if [ -z "$v" ]; then
    say "$p is not installed: run ./dev windows to install the packages"
    exit 1
  fi
  key+="$p=$v "
done
if [ -f "$DEST/bin/libpq.dll" ] && [ "$(cat "$DEST/HOST-VERSIONS" 2>/dev/null)" = "$key" ]; then
  echo "$DEST"
  exit 0
fi

for tool in "$HOST-gcc-posix" "$HOST-ar" "$HOST-windres" "$HOST-strip" "$HOST-dlltool" gcc make perl dpkg-source apt-get; do
  command -v "$tool" >/dev/null || { say "missing $tool: run ./dev windows to install the packages"; exit 1; }
done
mkdir -p "$(dirname "$DEST")"
work="$(mktemp -d "$(dirname "$DEST")/.libpq-build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/out"
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/bin" "$prefix/share"
started=$SECONDS

# unpack PACKAGE DIR: the newest fetchable source of PACKAGE, Debian's patches
# applied, in DIR; prints its version. apt checked the files against the
# signed index, so dpkg-source need not look for the maintainer's key.
unpack() {
  local package="$1" dir="$2" version
  version="$(debian_source_newest "$work/fetch" "$package")"
  dpkg-source --no-check -x "$work/fetch/${package}_${version#*:}.dsc" "$dir" >/dev/null
  echo "$version"
}

ssl_version="$(unpack openssl "$work/openssl")"
say "building openssl $ssl_version for Windows from Debian's source"
(
  cd "$work/openssl"
  # CC becomes the prefix plus "gcc-posix": the compilers the project uses.
  CC=gcc-posix quiet ./Configure mingw64 --cross-compile-prefix="$HOST-" shared \
    no-tests no-engine no-module no-legacy no-dso --prefix="$prefix" --libdir=lib
  quiet make -j"$JOBS" build_libs OPENSSLDIR="$SSL_DIR_WINDOWS" ENGINESDIR="$SSL_LIB_WINDOWS/engines-3" \
    MODULESDIR="$SSL_LIB_WINDOWS/ossl-modules"
  cp libssl-3-x64.dll libcrypto-3-x64.dll "$prefix/bin/"
  cp libssl.dll.a libcrypto.dll.a "$prefix/lib/"
  mkdir -p "$prefix/include/openssl"
  cp include/openssl/*.h "$prefix/include/openssl/"
  cp LICENSE.txt "$prefix/share/openssl-LICENSE.txt"
)

pg_version="$(unpack postgresql-15 "$work/postgresql")"
say "building libpq $pg_version for Windows from Debian's source"
(
  cd "$work/postgresql"
  # Only what libpq needs: no readline, zlib, ICU or LLVM (server and psql
  # features); TLS through the OpenSSL above.
  quiet ./configure --host="$HOST" CC="$HOST-gcc-posix" AR="$HOST-ar" RANLIB="$HOST-ranlib" \
    WINDRES="$HOST-windres" STRIP="$HOST-strip" \
    CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
    --with-ssl=openssl --without-readline --without-zlib --without-icu --without-llvm \
    --without-gssapi --without-ldap --disable-nls --prefix=/libpq
  # libpq reads a service file from its configuration folder (when a
  # connection names a service): one only an administrator may write, not
  # the prefix above, which on Windows would be C:\libpq\... that any user
  # may create.
  quiet make -C src/port pg_config_paths.h
  sed -i "s|^#define SYSCONFDIR .*|#define SYSCONFDIR \"$PG_ETC_WINDOWS\"|" src/port/pg_config_paths.h
  grep -q "^#define SYSCONFDIR \"$PG_ETC_WINDOWS\"" src/port/pg_config_paths.h
  quiet make -C src/interfaces/libpq -j"$JOBS"
  cp src/interfaces/libpq/libpq.dll "$prefix/bin/"
  # The import library names the DLL as its file is named (the build's own
  # says LIBPQ.dll, which a case-sensitive search for the file misses).
  sed 's/^LIBRARY .*/LIBRARY libpq.dll/' src/interfaces/libpq/libpqdll.def >"$work/libpq.def"
  "$HOST-dlltool" -d "$work/libpq.def" -D libpq.dll -l "$prefix/lib/libpq.dll.a"
  cp src/interfaces/libpq/libpq-fe.h src/include/postgres_ext.h src/include/pg_config_ext.h "$prefix/include/"
  cp COPYRIGHT "$prefix/share/postgresql-COPYRIGHT.txt"
)

# What ships carries no symbol tables.
"$HOST-strip" --strip-unneeded "$prefix"/bin/*.dll
printf 'openssl %s\npostgresql-15 %s\n' "$ssl_version" "$pg_version" >"$prefix/VERSION"
echo "$key" >"$prefix/HOST-VERSIONS"
say "built in $((SECONDS - started)) s: $(cd "$prefix/bin" && ls -s --block-size=K -- *.dll | tr '\n' ' ')"

rm -rf "$DEST.old"
[ -e "$DEST" ] && mv "$DEST" "$DEST.old"
mv "$prefix" "$DEST"
rm -rf "$DEST.old"
echo "$DEST"
