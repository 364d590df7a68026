# The Windows builds: Debian's sources cross-built with mingw-w64, the
# project for both targets, and the x86_64 suites under Wine.
WIN_PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 dpkg-dev googletest xvfb xdotool locales
              imagemagick wixl msitools osslsigncode zip)

# Debian's sources of mbed TLS and cpp-httplib, unpacked once into build-win-src/.
windows_sources() {
  local src=$ROOT/build-win-src
  mkdir -p "$src"
  if ! ls -d "$src"/mbedtls-2.* >/dev/null 2>&1 || ! ls -d "$src"/cpp-httplib-* >/dev/null 2>&1; then
    if ! apt-get source --print-uris mbedtls >/dev/null 2>&1; then
      echo "Adding Debian's source archive to apt"
      . /etc/os-release
      printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$VERSION_CODENAME" | as_root tee /etc/apt/sources.list.d/quenta-src.sources >/dev/null
      as_root apt-get update -qq
    fi
    (cd "$src" && apt-get source -qq mbedtls cpp-httplib >/dev/null 2>&1) || { echo "apt-get source failed" >&2; return 1; }
  fi
}

# windows_build ARCH DIR: mbed TLS for ARCH, then the project.
windows_build() {
  local arch=$1 dir=$2 src=$ROOT/build-win-src
  local mbedtls httplib
  mbedtls=$(ls -d "$src"/mbedtls-2.* | head -1)
  httplib=$(ls -d "$src"/cpp-httplib-* | head -1)
  if [ ! -f "$dir/mbedtls/lib/libmbedcrypto.a" ]; then
    cmake -S "$mbedtls" -B "$dir/mbedtls-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF -DMBEDTLS_FATAL_WARNINGS=OFF \
      -DCMAKE_INSTALL_PREFIX="$dir/mbedtls" >/dev/null
    cmake --build "$dir/mbedtls-build" --target install >/dev/null
  fi
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENTA_WERROR=ON -DQUENTA_MBEDTLS_ROOT="$dir/mbedtls" \
    -DQUENTA_HTTPLIB_INCLUDE="$httplib" -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/tests/windows/wine-run" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

# Wine for the x86_64 build: its own prefix, an Xvfb of the run's own on a
# free display number (the windows need one), one wineserver for the run
# with its noise in a file, Wine's services started up front.
WINE_XVFB=""
wine_up() {
  export WINEPREFIX="$ROOT/build-win64/wineprefix" WINEDEBUG=-all
  local display=90
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  WINE_XVFB=$!
  export DISPLAY=":$display"
  [ -f "$WINEPREFIX/system.reg" ] || wine wineboot -i >/dev/null 2>&1
  # A program that crashes ends with Wine's backtrace in its output; the
  # crash dialog would wait for a click that no test gives.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
  wineserver -k 2>/dev/null || true  # a server left by wineboot or an earlier run
  local noise="$ROOT/build-win64/wine-noise.log"
  : >"$noise"
  wineserver -p 2>>"$noise" &
  # Wine's own services start with the first program and keep its output
  # open: start them here, so a test's output ends with the test.
  wine wineboot >/dev/null 2>&1 </dev/null
}
wine_down() {
  wineserver -k 2>/dev/null || true
  [ -n "$WINE_XVFB" ] && kill "$WINE_XVFB" 2>/dev/null || true
  wait 2>/dev/null || true
}

windows_packages() {
  local missing=()
  for p in "${WIN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

windows() {
  windows_packages
  windows_sources
  echo "== Windows x86_64: build-win64/"
  windows_build x86_64 "$ROOT/build-win64"
  echo "== Windows i686: build-win32/"
  windows_build i686 "$ROOT/build-win32"
  "$ROOT/tests/windows/check-pe" i686-w64-mingw32-objdump "$ROOT/build-win32/bin" pei-i386 "$ROOT/tests/windows/exports"
  "$ROOT/tests/windows/check-pe" x86_64-w64-mingw32-objdump "$ROOT/build-win64/bin" pei-x86-64 "$ROOT/tests/windows/exports"

  # The installers: signed with a throwaway certificate unless the line's is given.
  local packages=$ROOT/dist
  if [ -z "${QUENTA_SIGN_PKCS12:-}" ]; then
    QUENTA_SIGN_TEST=1 package
    packages=$ROOT/build-pkg/test-signed
  else
    package
  fi
  # A later version of the same product, for the upgrade test.
  local later
  later=$(product_version | awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }')
  package_target x64 "$later" "$ROOT/build-win64/pkgtest"
  # The same version built again (as when it is signed with the line's
  # certificate): it must replace the installed one, not install beside it.
  package_target x64 "$(product_version)" "$ROOT/build-win64/pkgtest/rebuilt" rebuilt

  echo "== Windows suites under Wine (x86_64)"
  wine_up
  local rc=0
  (cd "$ROOT/build-win64" && ctest --output-on-failure "$@") || rc=$?
  # The Windows station end to end, driven from this side (terminal
  # simulators on ptys, a package server): the Linux build's driver.
  echo "== The Windows station's jobs under Wine"
  [ -x "$BUILD/bin/wine_job_test" ] || build >/dev/null
  mkdir -p "$ROOT/build-win64/screenshots"
  QUENTA_WIN_BIN="$ROOT/build-win64/bin" QUENTA_SHOT_DIR="$ROOT/build-win64/screenshots" \
    QUENTA_DIST="$packages" QUENTA_STAGE="$ROOT/build-pkg" QUENTA_VERSION="$(product_version)" \
    QUENTA_LATER_MSI="$ROOT/build-win64/pkgtest/quenta-$later-x64.msi" \
    QUENTA_REBUILT_MSI="$ROOT/build-win64/pkgtest/rebuilt/quenta-$(product_version)-x64.msi" \
    QUENTA_SIGN_CA="${QUENTA_SIGN_CA:-}" \
    "$BUILD/bin/wine_job_test" 2>>"$ROOT/build-win64/wine-noise.log" || rc=$?
  wine_down
  return $rc
}
