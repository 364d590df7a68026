# The Windows installers and zips: versions, signing, notices, SPDX
# documents, and the packages of both targets.
product_version() { sed -n 's/^project(Quenta VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt"; }

# A throwaway code-signing certificate under a throwaway CA, in build-sign/:
# the signing path is exercised on every test run; no key is kept in the tree.
test_certificate() {
  local dir=$ROOT/build-sign
  mkdir -p "$dir"
  if [ ! -f "$dir/signer.p12" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Quenta test CA" -keyout "$dir/ca.key" \
      -out "$dir/ca.pem" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=Quenta test signer" -keyout "$dir/signer.key" -out "$dir/signer.csr" 2>/dev/null
    printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n' >"$dir/signer.ext"
    openssl x509 -req -in "$dir/signer.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 30 \
      -extfile "$dir/signer.ext" -out "$dir/signer.pem" 2>/dev/null
    head -c 24 /dev/urandom | base64 >"$dir/password"
    openssl pkcs12 -export -in "$dir/signer.pem" -inkey "$dir/signer.key" -certfile "$dir/ca.pem" \
      -passout "file:$dir/password" -out "$dir/signer.p12"
    rm -f "$dir/signer.key" "$dir/ca.key"
  fi
  QUENTA_SIGN_PKCS12=$dir/signer.p12 QUENTA_SIGN_PASSWORD_FILE=$dir/password QUENTA_SIGN_CA=$dir/ca.pem
}

# sign FILE: signed in place when a certificate is given, then verified.
sign() {
  local file=$1
  [ -n "${QUENTA_SIGN_PKCS12:-}" ] || return 0
  # A time stamp keeps the signature valid after the certificate expires.
  local stamp=()
  [ -n "${QUENTA_SIGN_TIMESTAMP_URL:-}" ] && stamp=(-ts "$QUENTA_SIGN_TIMESTAMP_URL")
  osslsigncode sign -pkcs12 "$QUENTA_SIGN_PKCS12" -readpass "$QUENTA_SIGN_PASSWORD_FILE" -h sha256 "${stamp[@]}" \
    -n "Quenta download station" -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
  local ca=()
  [ -n "${QUENTA_SIGN_CA:-}" ] && ca=(-CAfile "$QUENTA_SIGN_CA")
  osslsigncode verify "${ca[@]}" -in "$file" >"$file.verify" 2>&1 || { cat "$file.verify" >&2; return 1; }
  grep -q "Signature verification: ok" "$file.verify" || { cat "$file.verify" >&2; return 1; }
  rm -f "$file.verify"
}

# notices STAGE: THIRD-PARTY-NOTICES.txt for what the Windows programs carry
# inside them: mbed TLS (linked in), the GCC runtime and the mingw-w64 runtime
# (linked statically), each with its version and licence text.
notices() {
  local stage=$1 mbedtls gcc
  mbedtls=$(ls -d "$ROOT"/build-win-src/mbedtls-2.* | head -1)
  gcc=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix-runtime)
  {
    echo "Quenta $(product_version): third-party components in its Windows programs"
    echo "======================================================================"
    echo
    echo "1. Mbed TLS ${mbedtls##*-} (linked into quenta.exe, quenta-check.exe, quenta-pkg.exe,"
    echo "   quenta-report.exe), Apache License 2.0; source: Debian's mbedtls source package."
    echo "2. GCC runtime libraries $gcc (libstdc++, libgcc; linked statically), GPL-3.0-or-later"
    echo "   WITH GCC-exception-3.1: the exception lets them be linked into programs under any licence."
    echo "3. mingw-w64 runtime $(dpkg-query -W -f='${Version}' mingw-w64-common 2>/dev/null) (C runtime start-up,"
    echo "   winpthreads; linked statically): $(mingw_expression), as Debian's copyright"
    echo "   file below gives them for those parts."
    echo
    echo "---------------------------------------------------------------------- Mbed TLS: LICENSE"
    cat "$mbedtls/LICENSE"
    echo
    local doc
    for doc in mingw-w64-common gcc-mingw-w64-base; do
      echo "---------------------------------------------------------------------- $doc: copyright"
      # A system installed without documentation has no copy here.
      cat "/usr/share/doc/$doc/copyright" 2>/dev/null ||
        echo "(the licence texts are in Debian's package $doc, /usr/share/doc/$doc/copyright)"
      echo
    done
  } | sed 's/$/\r/' >"$stage/THIRD-PARTY-NOTICES.txt"
}

# The licences of the mingw-w64 runtime linked into the programs (the C
# runtime's start-up and winpthreads), as Debian's copyright file of
# mingw-w64-common names them: one per line, in Debian's names.
mingw_licences() {
  awk 'BEGIN { RS = ""; FS = "\n" }
  {
    files = ""; lic = ""
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^Files:/) { files = substr($i, 7); for (j = i + 1; j <= NF && $j ~ /^ /; j++) files = files " " $j }
      if ($i ~ /^License:/ && lic == "") { lic = substr($i, 9); gsub(/^ +| +$/, "", lic) }
    }
    if (files == "") next
    n = split(files, f, /[ \t]+/); linked = 0
    for (k = 1; k <= n; k++)
      if (f[k] == "*" || f[k] ~ /^mingw-w64-crt\// || f[k] ~ /^mingw-w64-libraries\/winpthreads\//) linked = 1
    if (linked) { m = split(lic, part, / and | or /); for (k = 1; k <= m; k++) print part[k] }
  }' /usr/share/doc/mingw-w64-common/copyright 2>/dev/null | sort -u
}

# Those licences as one SPDX expression; NOASSERTION without the file.
mingw_expression() {
  local licence expression=""
  while IFS= read -r licence; do
    [ -n "$licence" ] && expression+="${expression:+ AND }$(spdx_licence "$licence")"
  done < <(mingw_licences)
  echo "${expression:-NOASSERTION}"
}

# A Debian licence name as an SPDX identifier; LicenseRef- for those the
# SPDX list does not hold.
spdx_licence() {
  case $1 in
    ZPL-2.1|ISC) echo "$1" ;;
    expat) echo MIT ;;
    BSD-3-clause) echo BSD-3-Clause ;;
    BSD-2-clause) echo BSD-2-Clause ;;
    BSD-2-clause-NetBSD) echo BSD-2-Clause-NetBSD ;;
    LGPL-2+) echo LGPL-2.0-or-later ;;
    LGPL-2.1+) echo LGPL-2.1-or-later ;;
    GPL-2+) echo GPL-2.0-or-later ;;
    *) echo "LicenseRef-$(echo "$1" | tr -c 'A-Za-z0-9.\n' '-')" ;;
  esac
}

# The text Debian's copyright file gives under "License: NAME", as a JSON
# string.
licence_text_json() {
  awk -v want="$1" 'BEGIN { RS = ""; FS = "\n" }
  { for (i = 1; i <= NF; i++) if ($i == "License: " want && i < NF && $(i + 1) ~ /^ /) {
      for (j = i + 1; j <= NF && $j ~ /^ /; j++) { l = substr($j, 2); if (l == ".") l = ""; print l }
      exit } }' /usr/share/doc/mingw-w64-common/copyright |
    sed 's/\\/\\\\/g; s/"/\\"/g; s/\t/\\t/g' | awk 'BEGIN { printf "\"" } { printf "%s%s", (NR > 1 ? "\\n" : ""), $0 } END { printf "\"" }'
}

# sbom STAGE NAME VERSION OUT: an SPDX 2.3 document of one package: the
# files it ships with their SHA-1 and SHA-256, and the components inside
# them with their licences.
sbom() {
  local stage=$1 name=$2 version=$3 out=$4 mbedtls gcc mingw files="" rels="" f sha1 sha256 id sha1s=""
  local mbedtls_src mbedtls_deb gcc_source gcc_upstream distro
  mbedtls_src=$(ls -d "$ROOT"/build-win-src/mbedtls-2.* | head -1)
  mbedtls=${mbedtls_src##*-}
  # Debian's own version of the source package (2.28.3-1): what a scanner
  # matches Debian's security tracker against.
  mbedtls_deb=$(sed -n '1s/^mbedtls (\([^)]*\)).*/\1/p' "$mbedtls_src/debian/changelog" 2>/dev/null)
  mbedtls_deb=${mbedtls_deb:-$mbedtls}
  gcc=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix-runtime)
  gcc_source=$(dpkg-query -W -f='${source:Version}' gcc-mingw-w64-x86-64-posix-runtime 2>/dev/null)
  gcc_upstream=${gcc%%-*}
  mingw=$(dpkg-query -W -f='${Version}' mingw-w64-common 2>/dev/null)
  . /etc/os-release
  distro="debian-${VERSION_ID:-12}"
  for f in $(cd "$stage" && ls | sort); do
    sha1=$(sha1sum "$stage/$f" | cut -d' ' -f1)
    sha256=$(sha256sum "$stage/$f" | cut -d' ' -f1)
    sha1s+=$sha1
    id="SPDXRef-File-$(echo "$f" | tr -c 'A-Za-z0-9\n' '-')"
    files+="${files:+,}
    {\"SPDXID\": \"$id\", \"fileName\": \"./$f\", \"checksums\": [{\"algorithm\": \"SHA1\", \"checksumValue\": \"$sha1\"}, {\"algorithm\": \"SHA256\", \"checksumValue\": \"$sha256\"}], \"licenseConcluded\": \"NOASSERTION\", \"copyrightText\": \"NOASSERTION\"}"
    rels+="${rels:+,}
    {\"spdxElementId\": \"SPDXRef-Package-quenta\", \"relationshipType\": \"CONTAINS\", \"relatedSpdxElement\": \"$id\"}"
  done
  # SPDX's verification code: the SHA-1 of the files' SHA-1s, sorted.
  local verification
  verification=$(for f in $(cd "$stage" && ls); do sha1sum "$stage/$f" | cut -d' ' -f1; done | sort | tr -d '\n' | sha1sum | cut -d' ' -f1)
  local licence expression extracted="" ref
  expression=$(mingw_expression)
  while IFS= read -r licence; do
    [ -n "$licence" ] || continue
    ref=$(spdx_licence "$licence")
    if [[ $ref == LicenseRef-* ]]; then
      extracted+="${extracted:+,}
    {\"licenseId\": \"$ref\", \"name\": \"$licence (Debian's name)\", \"extractedText\": $(licence_text_json "$licence")}"
    fi
  done < <(mingw_licences)
  cat >"$out" <<SPDX
{
  "spdxVersion": "SPDX-2.3",
  "dataLicense": "CC0-1.0",
  "SPDXID": "SPDXRef-DOCUMENT",
  "name": "$name",
  "documentNamespace": "https://quenta.invalid/spdx/$name-$(sha256sum "$stage"/* | sha256sum | cut -c1-16)",
  "creationInfo": {"created": "$(date -u +%Y-%m-%dT%H:%M:%SZ)", "creators": ["Tool: quenta-run-package-$(product_version)", "Tool: wixl-$(wixl --version 2>/dev/null | head -1)"]},
  "documentDescribes": ["SPDXRef-Package-quenta"],
  "packages": [
    {"SPDXID": "SPDXRef-Package-quenta", "name": "quenta", "versionInfo": "$version", "downloadLocation": "NOASSERTION",
     "supplier": "Organization: Quenta", "filesAnalyzed": true, "packageVerificationCode": {"packageVerificationCodeValue": "$verification"},
     "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION", "copyrightText": "NOASSERTION",
     "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": "pkg:generic/quenta@$version"}]},
    {"SPDXID": "SPDXRef-Package-mbedtls", "name": "mbedtls", "versionInfo": "$mbedtls_deb", "downloadLocation": "https://deb.debian.org/debian/pool/main/m/mbedtls/",
     "supplier": "Organization: Debian", "originator": "Organization: Trusted Firmware (Arm Limited)",
     "filesAnalyzed": false, "licenseConcluded": "Apache-2.0", "licenseDeclared": "Apache-2.0", "copyrightText": "NOASSERTION",
     "comment": "The package checks' RSA, SHA-256 and big numbers, linked statically; Debian's source package as it stands in $distro.",
     "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": "pkg:deb/debian/mbedtls@$mbedtls_deb?arch=source&distro=$distro"},
                      {"referenceCategory": "SECURITY", "referenceType": "cpe23Type", "referenceLocator": "cpe:2.3:a:arm:mbed_tls:$mbedtls:*:*:*:*:*:*:*"}]},
    {"SPDXID": "SPDXRef-Package-gcc-runtime", "name": "gcc-runtime", "versionInfo": "$gcc", "downloadLocation": "https://deb.debian.org/debian/pool/main/g/gcc-mingw-w64/",
     "supplier": "Organization: Debian", "originator": "Organization: Free Software Foundation",
     "filesAnalyzed": false, "licenseConcluded": "GPL-3.0-or-later WITH GCC-exception-3.1", "licenseDeclared": "GPL-3.0-or-later WITH GCC-exception-3.1", "copyrightText": "NOASSERTION",
     "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": "pkg:deb/debian/gcc-mingw-w64@${gcc_source:-$gcc}?arch=source&distro=$distro"},
                      {"referenceCategory": "SECURITY", "referenceType": "cpe23Type", "referenceLocator": "cpe:2.3:a:gnu:gcc:$gcc_upstream:*:*:*:*:*:*:*"}]},
    {"SPDXID": "SPDXRef-Package-mingw-w64-runtime", "name": "mingw-w64-runtime", "versionInfo": "$mingw", "downloadLocation": "https://deb.debian.org/debian/pool/main/m/mingw-w64/",
     "supplier": "Organization: Debian", "originator": "Organization: mingw-w64 project",
     "filesAnalyzed": false, "licenseConcluded": "NOASSERTION", "licenseDeclared": "$expression", "copyrightText": "NOASSERTION",
     "comment": "The licences Debian's copyright file of mingw-w64-common gives for the C runtime (mingw-w64-crt) and winpthreads, which are linked statically. No CPE names mingw-w64's runtime.",
     "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": "pkg:deb/debian/mingw-w64@$mingw?arch=source&distro=$distro"}]}
  ],
  "hasExtractedLicensingInfos": [$extracted
  ],
  "files": [$files
  ],
  "relationships": [
    {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES", "relatedSpdxElement": "SPDXRef-Package-quenta"},
    {"spdxElementId": "SPDXRef-Package-quenta", "relationshipType": "CONTAINS", "relatedSpdxElement": "SPDXRef-Package-mbedtls"},
    {"spdxElementId": "SPDXRef-Package-quenta", "relationshipType": "CONTAINS", "relatedSpdxElement": "SPDXRef-Package-gcc-runtime"},
    {"spdxElementId": "SPDXRef-Package-quenta", "relationshipType": "CONTAINS", "relatedSpdxElement": "SPDXRef-Package-mingw-w64-runtime"},$rels
  ]
}
SPDX
}

# This package build's number, 1 to 65535: QUENTA_BUILD_NUMBER (a release
# system's own count), else the next of this checkout's count in
# build-pkg/build-number. It is the fourth field of the programs' versions in
# the package, so every build replaces the programs of the one before.
build_number() {
  if [ -n "${QUENTA_BUILD_NUMBER:-}" ]; then
    if ! [[ "$QUENTA_BUILD_NUMBER" =~ ^[0-9]+$ ]] || [ "$QUENTA_BUILD_NUMBER" -lt 1 ] || [ "$QUENTA_BUILD_NUMBER" -gt 65535 ]; then
      echo "QUENTA_BUILD_NUMBER must be 1 to 65535" >&2
      return 2
    fi
    echo "$QUENTA_BUILD_NUMBER"
    return
  fi
  local file=$ROOT/build-pkg/build-number n=0
  mkdir -p "$ROOT/build-pkg"
  [ -f "$file" ] && n=$(cat "$file")
  [[ "$n" =~ ^[0-9]+$ ]] || n=0
  n=$(( n % 65535 + 1 ))
  echo "$n" >"$file"
  echo "$n"
}

SECURE_PROPERTIES="WIX_UPGRADE_DETECTED;WIX_DOWNGRADE_DETECTED;OTHER_TARGET_DETECTED;INSTALLDIR;IGNORE_TERMINAL_SERIALS;CLEAR_TERMINAL_SERIALS"
FOLDER_SDDL="O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"

# package_target x86|x64 VERSION OUTDIR: the programs of one target, stripped
# and signed, as an MSI and a zip, each with its SPDX document.
package_target() {
  local arch=$1 version=$2 out=$3 tag=${4:-} bin triplet programfiles upgrade other win64 folder next
  case $arch in
    x86) bin=$ROOT/build-win32/bin triplet=i686-w64-mingw32 programfiles=ProgramFilesFolder win64=no
         folder='C:\\Program Files (x86)\\Quenta'
         upgrade=dec390c4-3435-4327-9b23-9d6f1d3626f4 other=211019d0-e7bb-46d8-8f71-a89fc8890200 ;;
    x64) bin=$ROOT/build-win64/bin triplet=x86_64-w64-mingw32 programfiles=ProgramFiles64Folder win64=yes
         folder='C:\\Program Files\\Quenta'
         upgrade=211019d0-e7bb-46d8-8f71-a89fc8890200 other=dec390c4-3435-4327-9b23-9d6f1d3626f4 ;;
  esac
  next=$(echo "$version" | awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }')
  # One number for every package of one run (x86 and x64 alike).
  local build=${package_build:-}
  [ -n "$build" ] || build=$(build_number)
  local stage=$ROOT/build-pkg/stage-$arch-$version${tag:+-$tag}
  rm -rf "$stage"
  mkdir -p "$stage" "$out"
  local programs=(quenta.exe velbind.exe ZRUtil.dll Porvex.dll Hovlan.dll quenta-check.exe quenta-report.exe quenta-pkg.exe)
  for f in "${programs[@]}"; do
    "$triplet-strip" -o "$stage/$f" "$bin/$f"
    sign "$stage/$f"
  done
  # The x86 package on a 64-bit Windows lands in Program Files (x86).
  sed "s/@VERSION@/$version/g; s/@FOLDER@/$folder/g; s/\$/\r/" "$ROOT/packaging/windows/FIRST-STEPS.txt" >"$stage/FIRST-STEPS.txt"
  notices "$stage"
  local msi=$out/quenta-$version-$arch.msi
  # wixl takes sources relative to where it runs; the icon is the
  # package's, not a file it installs.
  local work=$ROOT/build-pkg/wixl-$arch-$version${tag:+-$tag}
  rm -rf "$work"
  cp -r "$stage" "$work"
  cp "$ROOT/quenta/win32/quenta.ico" "$work/"
  (cd "$work" && wixl -a "$arch" -D Version="$version" -D NextVersion="$next" -D Arch="$arch" -D Win64="$win64" \
    -D UpgradeCode="$upgrade" -D OtherUpgradeCode="$other" -D ProgramFiles="$programfiles" -D Stage=. -o "$msi" \
    "$ROOT/packaging/windows/quenta.wxs")
  rm -rf "$work"
  # Versioned files: an upgrade replaces a program by its version, not by
  # dates. The fourth field is this package build's number, above the .0
  # the programs' own version resource says: Windows Installer keeps a file
  # whose version equals the package's, so a rebuild of the same version
  # (signed again, say) would leave the old programs in place.
  local query="" id
  for f in "${programs[@]}"; do
    id=${f//-/_}
    query+="UPDATE \`File\` SET \`Version\` = '$version.$build' WHERE \`File\` = '$id';"
  done
  # wixl sequences every custom action after InstallFinalize, where Apps
  # and Features never sees the property: between CostFinalize (1000) and
  # InstallValidate (1400), long before RegisterProduct.
  query+="UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1001 WHERE \`Action\` = 'SetArpInstallLocation';"
  # Its Before= is lost too: a deferred action runs inside the script
  # (InstallInitialize 1500 to InstallFinalize), here while quenta-pkg.exe is
  # still there to run (RemoveFiles 3500).
  query+="UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 3499 WHERE \`Action\` = 'ClearTerminalSerials';"
  # The properties a silent push gives on the command line reach the
  # installer's service only when they are secure (wixl lists the Upgrade
  # table's alone): a folder, and the terminals' usbflags to set or clear.
  query+="UPDATE \`Property\` SET \`Value\` = '$SECURE_PROPERTIES' WHERE \`Property\` = 'SecureCustomProperties';"
  # The program folder's list, whatever folder it is: SYSTEM and the
  # administrators all rights, the users read and run, nothing inherited
  # from a drive where users may write (Windows Installer 5).
  query+="CREATE TABLE \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\` CHAR(72) NOT NULL, \`LockObject\` CHAR(72) NOT NULL, \`Table\` CHAR(32) NOT NULL, \`SDDL\` LONGCHAR NOT NULL, \`Condition\` CHAR(255) PRIMARY KEY \`MsiLockPermissionsEx\`);"
  query+="INSERT INTO \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\`, \`LockObject\`, \`Table\`, \`SDDL\`) VALUES ('ProgramFolderList', 'INSTALLDIR', 'CreateFolder', '$FOLDER_SDDL');"
  msibuild "$msi" -q "$query"
  sign "$msi"
  rm -f "$out/quenta-$version-$arch.zip"
  (cd "$stage" && zip -q -X "$out/quenta-$version-$arch.zip" ./*)
  sbom "$stage" "quenta-$version-$arch" "$version" "$out/quenta-$version-$arch.spdx.json"
  echo "$msi: $(stat -c %s "$msi") bytes; $out/quenta-$version-$arch.zip: $(stat -c %s "$out/quenta-$version-$arch.zip") bytes"
}

# Where the packages go: dist/ holds packages signed with the line's
# certificate or plainly unsigned ones; those signed with the tests'
# throwaway certificate go to build-pkg/test-signed.
package_dir() {
  if [ "${QUENTA_SIGN_TEST:-}" = 1 ]; then echo "$ROOT/build-pkg/test-signed"; else echo "$ROOT/dist"; fi
}

package() {
  windows_packages
  windows_sources
  windows_build x86_64 "$ROOT/build-win64" >/dev/null
  windows_build i686 "$ROOT/build-win32" >/dev/null
  if [ "${QUENTA_SIGN_TEST:-}" = 1 ]; then test_certificate; fi
  local dir
  dir=$(package_dir)
  if [ -n "${QUENTA_SIGN_PKCS12:-}" ]; then
    [ -r "${QUENTA_SIGN_PASSWORD_FILE:-}" ] || { echo "QUENTA_SIGN_PASSWORD_FILE must name the certificate's password file" >&2; return 2; }
    echo "== Packages into ${dir#"$ROOT"/}/, signed with $QUENTA_SIGN_PKCS12"
  else
    echo "== Packages into ${dir#"$ROOT"/}/, not signed (QUENTA_SIGN_PKCS12 names no certificate)"
  fi
  local version
  version=$(product_version)
  mkdir -p "$dir"
  local package_build
  package_build=$(build_number)
  for arch in x86 x64; do package_target "$arch" "$version" "$dir"; done
  # What was pushed can be checked against what was built.
  (cd "$dir" && sha256sum "quenta-$version-"*.msi "quenta-$version-"*.zip "quenta-$version-"*.spdx.json >SHA256SUMS)
  echo "$dir/SHA256SUMS"
}
