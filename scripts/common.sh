# What every step of ./run shares: where things are, the Debian packages
# the build needs, and the build itself.
PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libmbedtls-dev libcurl4-openssl-dev
          libcpp-httplib-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core
          clang libclang-rt-14-dev nginx-light rsyslog rsyslog-relp postgresql libpq-dev chromium
          libp11-kit-dev p11-kit p11-kit-modules softhsm2 openssl swtpm tpm2-abrmd libtss2-tcti-tabrmd0 libtpm2-pkcs11-1 libtpm2-pkcs11-tools
          tpm2-tools dbus-daemon qt6-l10n-tools qt6-translations-l10n fonts-noto-cjk)

deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# How many suites run at once: they wait on terminals, servers and time-outs
# far more than they compute (a 2-core machine runs eight at once in a
# quarter of the time two take, none failing). Past two dozen, the servers
# the suites start (PostgreSQL, rsyslog, nginx) and their processes only
# crowd each other.
test_jobs() {
  local jobs=$(($(nproc) * 4))
  [ "$jobs" -gt 24 ] && jobs=24
  echo "$jobs"
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}


# The page checks' tools from npm (axe-core, puppeteer-core), as the lock file
# in tests/report/npm pins them, into DIR/npm: test tools only, never in the
# tree or a package; puppeteer-core drives Debian's chromium and downloads
# no browser.
npm_tools() {
  local dir=$1/npm
  local lock=$ROOT/tests/report/npm/package-lock.json
  if [ -f "$dir/package-lock.json" ] && cmp -s "$lock" "$dir/package-lock.json" && [ -d "$dir/node_modules" ]; then
    return 0
  fi
  # Debian's npm only where no npm came with the machine's Node.js.
  if ! command -v npm >/dev/null; then
    as_root apt-get install -y -qq nodejs npm >/dev/null || { echo "npm cannot be installed: the page checks cannot run" >&2; return 0; }
  fi
  mkdir -p "$dir"
  cp "$ROOT/tests/report/npm/package.json" "$lock" "$dir/"
  (cd "$dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --silent) || echo "npm ci failed: the page checks cannot run" >&2
}

# build DIR [cmake options...]
build_in() {
  local dir=$1
  shift
  deps
  npm_tools "$dir"
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENTA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
build() { build_in "$BUILD" "$@"; }
