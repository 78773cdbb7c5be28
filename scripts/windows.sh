#!/usr/bin/env bash
# Builds Quillbox for 64-bit Windows on Debian 12 (as root) and packs
# build-windows/quillbox-<version>-win64.zip. Everything comes from Debian: the mingw-w64
# cross compilers, and the source packages of the OpenSSL and Qt the Linux build uses,
# cross-built once and kept under ~/.cache/quillbox-windows/<name>-<version> (a second run
# only builds Quillbox). Each stage's time is printed at the end.
#
#   QUILLBOX_WINDOWS_CACHE  where the cross-built OpenSSL and Qt are kept
#   QUILLBOX_WINDOWS_NICE   niceness of the long builds (default 0; 19 on a shared machine)
#   JOBS                    parallel compile jobs (default: the number of processors)
#
# windows.sh --msi: only the MSI again, from the files of the last run (QUILLBOX_MSI_VERSION
# gives it another product version).
# windows.sh --no-qt: OpenSSL only, then the Qt-free part (EUSignCP.dll, quillbox-keytool.exe
# and the library's Windows test), where the hours of Qt's cross-build cannot be spent.
set -euo pipefail
NO_QT=0
MSI_ONLY=0
[ "${1:-}" = "--no-qt" ] && NO_QT=1
[ "${1:-}" = "--msi" ] && MSI_ONLY=1
cd "$(dirname "$0")/.."
ROOT=$PWD
CACHE=${QUILLBOX_WINDOWS_CACHE:-$HOME/.cache/quillbox-windows}
JOBS=${JOBS:-$(nproc)}
NICE=(nice -n "${QUILLBOX_WINDOWS_NICE:-0}")
TRIPLE=x86_64-w64-mingw32
OUT=$ROOT/build-windows
LOGS=$OUT/logs
mkdir -p "$CACHE/src" "$LOGS"
TIMES=()

# stage NAME COMMAND...: runs a stage, its output in build-windows/logs/NAME.log.
stage() {
  local name=$1 start rc=0
  shift
  start=$(date +%s)
  echo "windows: $name ..."
  # A subshell outside any `||`: bash ignores set -e in a function called as `f || ...`,
  # which once let a failed Qt build go on to its install and be marked complete.
  set +e
  (
    set -e
    "$@"
  ) >"$LOGS/$name.log" 2>&1
  rc=$?
  set -e
  TIMES+=("$name: $(($(date +%s) - start)) s$([ $rc -eq 0 ] || echo " (FAILED, see $LOGS/$name.log)")")
  if [ $rc -ne 0 ]; then
    tail -30 "$LOGS/$name.log" >&2
    report
    exit $rc
  fi
}

report() {
  echo "windows: stage times"
  printf '  %s\n' "${TIMES[@]}"
}

# ---- 1. packages, and deb-src entries for the same archive as the binary packages ----
packages() {
  bash scripts/setup.sh
  local pkgs=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine xvfb xauth librsvg2-bin
              icoutils zip unzip dpkg-dev curl openssl imagemagick x11-apps ccache msitools wixl
              fonts-wine python3 xdotool
              osslsigncode)
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  local src=/etc/apt/sources.list.d/quillbox-deb-src.sources
  if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    # The deb entries of debian.sources, as deb-src.
    awk 'BEGIN{RS="";ORS="\n\n"} /Types:[^\n]*deb/ {sub(/Types:[^\n]*/,"Types: deb-src"); print}' \
      /etc/apt/sources.list.d/debian.sources >"$src"
    apt-get update -qq
  fi
  if ((${#missing[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# The version of a binary package that is installed (the Linux build's).
installed() { dpkg-query -W -f='${Version}' "$1"; }

# ---- 2. sources: the source packages of the installed versions ----
OPENSSL_VERSION=
QT_VERSION=
versions() {
  OPENSSL_VERSION=$(installed libssl-dev)
  QT_VERSION=$(installed qt6-base-dev)
  # A security update may have left the archive; its successor is then taken.
  if ! apt-cache showsrc openssl | grep -qx "Version: $OPENSSL_VERSION"; then
    OPENSSL_VERSION=$(apt-cache showsrc openssl | sed -n 's/^Version: //p' | sort -V | tail -1)
  fi
}

sources() {
  cd "$CACHE/src"
  ls openssl_"${OPENSSL_VERSION%%-*}".orig.tar.gz >/dev/null 2>&1 ||
    apt-get source --download-only "openssl=$OPENSSL_VERSION" || true
  ls qt6-base_"${QT_VERSION%%-*}".orig.tar.xz >/dev/null 2>&1 ||
    apt-get source --download-only "qt6-base=$QT_VERSION" || true
  # Qt Svg and the Qt translations as sources too; where the archive lacks them the build
  # draws the icons itself and takes the translations from the installed package.
  apt-get source --download-only qt6-svg || true
  ls openssl_"${OPENSSL_VERSION%%-*}".orig.tar.gz qt6-base_"${QT_VERSION%%-*}".orig.tar.xz
}

# ---- 3. OpenSSL: shared, for mingw64 ----
openssl_build() {
  local v=${OPENSSL_VERSION%%-*} prefix=$1
  cd "$CACHE/src"
  rm -rf "openssl-$v"
  tar xf "openssl_$v.orig.tar.gz"
  cd "openssl-$v"
  ./Configure mingw64 shared no-tests "--cross-compile-prefix=$TRIPLE-" "--prefix=$prefix" \
    --libdir=lib
  "${NICE[@]}" make -j"$JOBS" build_libs
  # Headers, import libraries and the DLLs; no openssl.exe, engines or modules.
  "${NICE[@]}" make -j"$JOBS" install_dev
  verified "$prefix" bin/libcrypto-3-x64.dll bin/libssl-3-x64.dll include/openssl/ssl.h \
    lib/libcrypto.dll.a
  touch "$prefix/.complete"
}

# ---- 4. Qt: qtbase with only what the program uses ----
qt_build() {
  local v=${QT_VERSION%%+*} prefix=$1 openssl=$2
  v=${v%%-*}
  local src=$CACHE/src/qtbase-everywhere-src-$v build=$CACHE/build/qtbase-$v
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Only what the program uses. tabletevent is off because Debian's +dfsg source lacks
  # wintab.h (its licence forbids modification), which the Windows plugin's tablet support
  # includes; dynamicgl is off with OpenGL, or Qt 6.4 still compiles the plugin's
  # dynamic-GL branch against a context class that is not there.
  local config=(-G Ninja -S "$src" -B "$build"
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" "${launcher[@]}"
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_opengl=OFF -DFEATURE_opengles2=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF
    -DFEATURE_tabletevent=OFF -DFEATURE_sql=OFF
    -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
    -DFEATURE_openssl=ON -DFEATURE_openssl_runtime=ON -DOPENSSL_INCLUDE_DIR="$openssl/include"
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF)
  # An interrupted build resumes: source and build folder stay unless this configuration
  # (its options, Debian's revision and the patches taken) differs from the one they hold.
  local stamp
  stamp=$(printf '%s\n' "$QT_VERSION" "${config[@]}" | sha256sum | cut -c1-16)
  cd "$CACHE/src"
  if [ "$(cat "$build/.config-stamp" 2>/dev/null)" != "$stamp" ]; then
    echo "qt: configuration $stamp is new; fresh source and build folder"
    rm -rf "$src" "$build" qt6-base-debian
    tar xf "qt6-base_${QT_VERSION%%-*}.orig.tar.xz"
    mkdir qt6-base-debian
    tar xf "qt6-base_$QT_VERSION.debian.tar.xz" -C qt6-base-debian
    # Debian's security fixes; its Linux-only packaging patches stay out.
    for p in $(grep -E '^cve-' qt6-base-debian/debian/patches/series); do
      patch -d "$src" -p1 --forward <"qt6-base-debian/debian/patches/$p"
    done
    "${NICE[@]}" cmake "${config[@]}"
    echo "$stamp" >"$build/.config-stamp"
  else
    echo "qt: resuming the build of configuration $stamp"
  fi
  "${NICE[@]}" cmake --build "$build" --parallel "$JOBS"
  rm -rf "$prefix"
  cmake --install "$build"
  verified "$prefix" plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll \
    mkspecs/win32-g++/qmake.conf lib/cmake/Qt6Core/Qt6CoreDependencies.cmake \
    lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake lib/cmake/Qt6Network/Qt6NetworkConfig.cmake \
    bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Network.dll bin/Qt6Test.dll
  touch "$prefix/.complete"
}

# verified PREFIX FILE...: fails, naming what is missing, unless every file is installed.
verified() {
  local prefix=$1 missing=()
  shift
  for f in "$@"; do [ -e "$prefix/$f" ] || missing+=("$f"); done
  if ((${#missing[@]})); then
    echo "install in $prefix is incomplete; missing: ${missing[*]}" >&2
    return 1
  fi
}

# ---- 5. Quillbox ----
quillbox_build() {
  local qt=$1 openssl=$2 boost=$CACHE/boost-headers
  # Boost.Asio and Beast are headers: the host's, seen alone (never the host's /usr/include).
  mkdir -p "$boost/include"
  ln -sfn /usr/include/boost "$boost/include/boost"
  local launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # The cross-built prefixes are roots of the target's file system for find_*.
  local roots="$openssl"
  [ $NO_QT -eq 1 ] || roots="$qt;$openssl"
  cmake -S "$ROOT" -B "$OUT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DCMAKE_FIND_ROOT_PATH="$roots" \
    -DCMAKE_PREFIX_PATH="$roots" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DOPENSSL_ROOT_DIR="$openssl" -DBoost_INCLUDE_DIR="$boost/include" -DBoost_NO_BOOST_CMAKE=ON
  "${NICE[@]}" cmake --build "$OUT/build" --parallel "$JOBS"
}

# ---- 6. the zip, in windeployqt's layout by a list ----
package() {
  local qt=$1 openssl=$2 version dir zip
  version=$(sed -n 's/^project(Quillbox VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
  dir=$OUT/quillbox-$version-win64
  zip=$OUT/quillbox-$version-win64.zip
  rm -rf "$dir" "$zip"
  mkdir -p "$dir"/{platforms,styles,imageformats,tls,networkinformation,translations,policy}
  local bin=$OUT/build/bin
  cp "$bin"/quillbox.exe "$bin"/quillbox-keytool.exe "$bin"/quillbox-reg.exe "$dir"/
  cp "$OUT/build/lib/EUSignCP.dll" "$dir"/ 2>/dev/null || cp "$bin/EUSignCP.dll" "$dir"/
  for m in Core Gui Widgets Network; do cp "$qt/bin/Qt6$m.dll" "$dir"/; done
  cp "$qt/plugins/platforms/qwindows.dll" "$dir/platforms/"
  cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$dir/styles/"
  cp "$qt"/plugins/imageformats/q{gif,ico,jpeg}.dll "$dir/imageformats/" 2>/dev/null || true
  cp "$qt"/plugins/tls/*.dll "$dir/tls/"
  cp "$qt"/plugins/networkinformation/*.dll "$dir/networkinformation/" 2>/dev/null || true
  cp "$openssl"/bin/libcrypto-3-x64.dll "$openssl"/bin/libssl-3-x64.dll "$dir"/
  # The C and C++ runtimes of mingw-w64 (posix threads).
  local gcc
  gcc=$(dirname "$($TRIPLE-g++-posix -print-libgcc-file-name)")
  cp "$gcc"/libstdc++-6.dll "$gcc"/libgcc_s_seh-1.dll "$dir"/
  cp /usr/$TRIPLE/lib/libwinpthread-1.dll "$dir"/
  # Qt's own texts in Russian, from Debian's package of the same version.
  # qt_ru.qm only gathers the module catalogues it names, and loads only when every one of
  # them is beside it: qtbase_ru.qm and qtmultimedia_ru.qm.
  cp /usr/share/qt6/translations/qt{base,multimedia,}_ru.qm \
    "$dir/translations/"
  printf '[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n' >"$dir/qt.conf"
  cp "$OUT/build/app/quillbox.ico" "$dir"/
  # The user's README, in Windows line ends.
  sed 's/$/\r/' "$ROOT/packaging/windows/README.txt" >"$dir/README.txt"
  # The administrative templates of the policies, for the administrator's PolicyDefinitions
  # store; the MSI installs them with the rest.
  local lang
  cp "$ROOT/packaging/windows/policy/quillbox.admx" "$dir/policy/"
  for lang in en-US ru-RU; do
    mkdir -p "$dir/policy/$lang"
    cp "$ROOT/packaging/windows/policy/$lang/quillbox.adml" "$dir/policy/$lang/"
  done
  # What we build is signed before it is packed: the programs, the signature library, and
  # the Qt and OpenSSL we cross-built. The compiler's runtime DLLs are Debian's, unsigned.
  local f
  for f in "$dir"/*.exe "$dir"/EUSignCP.dll "$dir"/Qt6*.dll "$dir"/lib{crypto,ssl}-3-x64.dll \
    "$dir"/*/*.dll; do
    authenticode "$f"
  done
  (cd "$OUT" && zip -qr "$zip" "$(basename "$dir")")
  ls -l "$zip"
}

# ---- 7. Authenticode: a code-signing certificate and a time-stamp authority ----
# QUILLBOX_SIGN_CERT (PEM, the certificate then its chain) and QUILLBOX_SIGN_KEY sign
# instead of the demo centre; QUILLBOX_SIGN_TS_URL names an RFC 3161 server to ask for the
# time-stamp. Without them the key tool's demo centre in the cache signs and stamps: a
# vendor replaces it with a certificate of its own.
SIGNING=$CACHE/signing
signing_centre() {
  if [ -n "${QUILLBOX_SIGN_CERT:-}" ]; then
    [ -s "$QUILLBOX_SIGN_CERT" ] && [ -s "${QUILLBOX_SIGN_KEY:-}" ] ||
      { echo "QUILLBOX_SIGN_CERT and QUILLBOX_SIGN_KEY must both name files" >&2; return 1; }
    return 0
  fi
  [ -e "$SIGNING/.complete" ] && return 0
  # The Linux key tool, built beside the Windows one.
  QUILLBOX_TARGETS=quillbox-keytool bash "$ROOT/scripts/build.sh" "$OUT/host"
  local tool=$OUT/host/bin/quillbox-keytool
  rm -rf "$SIGNING"
  "$tool" ca --dir "$SIGNING/ca" --cn "Quillbox demo code-signing centre"
  "$tool" code-signer --ca "$SIGNING/ca" --out-dir "$SIGNING" --cn "Quillbox (demo)"
  "$tool" tsa --ca "$SIGNING/ca" --out-dir "$SIGNING" --cn "Quillbox demo time-stamps"
  cat "$SIGNING/codesign.pem" "$SIGNING/ca/ca.pem" >"$SIGNING/codesign-chain.pem"
  verified "$SIGNING" ca/ca.pem codesign-chain.pem codesign-key.pem tsa.pem tsa-key.pem
  touch "$SIGNING/.complete"
}

# authenticode FILE: signs FILE in place (SHA-256, RFC 3161 time-stamp) and verifies it.
authenticode() {
  local f=$1 args
  if [ -n "${QUILLBOX_SIGN_CERT:-}" ]; then
    args=(-certs "$QUILLBOX_SIGN_CERT" -key "$QUILLBOX_SIGN_KEY")
    [ -z "${QUILLBOX_SIGN_TS_URL:-}" ] || args+=(-ts "$QUILLBOX_SIGN_TS_URL")
  else
    args=(-certs "$SIGNING/codesign-chain.pem" -key "$SIGNING/codesign-key.pem"
      -TSA-certs "$SIGNING/tsa.pem" -TSA-key "$SIGNING/tsa-key.pem")
  fi
  rm -f "$f.signed"
  osslsigncode sign "${args[@]}" -h sha256 -n Quillbox -i https://quillbox.invalid/ \
    -in "$f" -out "$f.signed" >/dev/null
  mv "$f.signed" "$f"
  [ -n "${QUILLBOX_SIGN_CERT:-}" ] ||
    osslsigncode verify -CAfile "$SIGNING/ca/ca.pem" -TSA-CAfile "$SIGNING/ca/ca.pem" \
      -in "$f" >"$f.verify" 2>&1 || { cat "$f.verify"; rm -f "$f.verify"; return 1; }
  rm -f "$f.verify"
}

# ---- 8. the MSI: per user, from the files of the zip ----
msi() {
  local version dir msi work
  version=$(sed -n 's/^project(Quillbox VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
  dir=$OUT/quillbox-$version-win64
  # QUILLBOX_MSI_VERSION: another product version for the same files (the upgrade test).
  version=${QUILLBOX_MSI_VERSION:-$version}
  msi=$OUT/quillbox-$version-x64.msi
  work=$OUT/msi
  rm -rf "$work" "$msi"
  mkdir -p "$work"
  # One component per file, under the install folder (wixl-heat reads the list).
  (cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) |
    wixl-heat --prefix "" --directory-ref INSTALLDIR --component-group ProgramFiles \
      --var var.SourceDir --win64 >"$work/files.wxs"
  # wixl finds sources only by relative paths: it runs in the folder of the files.
  (cd "$dir" && wixl -a x64 -D Win64=yes -D "Version=$version" -D SourceDir=. -o "$msi" \
    "$ROOT/packaging/windows/quillbox.wxs" "$work/files.wxs")
  # wixl has no Condition element: the Run entry's component is installed only on request.
  msibuild "$msi" -q "UPDATE \`Component\` SET \`Condition\` = 'AUTOSTART = \"1\"' WHERE \`Component\` = 'Autostart'"
  [ "$(msiinfo export "$msi" Component | awk -F'\t' '$1 == "Autostart" {print $5}')" = 'AUTOSTART = "1"' ]
  authenticode "$msi"
  ls -l "$msi"
}

# The whole run is one function, read before it starts, so that editing this file while a
# long build runs cannot change what the running copy does next.
main() {
  if [ $MSI_ONLY -eq 1 ]; then
    stage signing signing_centre
    stage msi msi
    report
    exit 0
  fi
  stage packages packages
  versions
  echo "windows: OpenSSL $OPENSSL_VERSION, Qt $QT_VERSION"
  OPENSSL_PREFIX=$CACHE/openssl-${OPENSSL_VERSION%%-*}
  QT_V=${QT_VERSION%%+*}
  QT_PREFIX=$CACHE/qt-${QT_V%%-*}
  if [ ! -e "$OPENSSL_PREFIX/.complete" ] || { [ $NO_QT -eq 0 ] && [ ! -e "$QT_PREFIX/.complete" ]; }; then
    stage sources sources
  fi
  if [ -e "$OPENSSL_PREFIX/.complete" ]; then
    TIMES+=("openssl: cached in $OPENSSL_PREFIX")
  else
    stage openssl openssl_build "$OPENSSL_PREFIX"
  fi
  if [ $NO_QT -eq 1 ]; then
    stage quillbox quillbox_build "" "$OPENSSL_PREFIX"
    report
    ls -l "$OUT"/build/bin/*.exe
    exit 0
  fi
  if [ -e "$QT_PREFIX/.complete" ]; then
    TIMES+=("qt: cached in $QT_PREFIX")
  else
    stage qt qt_build "$QT_PREFIX" "$OPENSSL_PREFIX"
  fi
  stage quillbox quillbox_build "$QT_PREFIX" "$OPENSSL_PREFIX"
  stage signing signing_centre
  stage package package "$QT_PREFIX" "$OPENSSL_PREFIX"
  stage msi msi
  report
  ls -l "$OUT"/quillbox-*-win64.zip "$OUT"/quillbox-*-x64.msi
}
main "$@"; exit
