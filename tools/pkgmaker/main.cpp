// quenta-pkg: station keys and firmware packages.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "pkgmaker.h"

namespace {

void Usage(FILE* out) {
  std::fprintf(out,
               "usage:\n"
               "  quenta-pkg keygen --ini FILE\n"
               "      makes a 2048-bit station key and writes its eight RSA_ keys into section\n"
               "      DATABASE of FILE (a DevPath.ini); a new file is readable by its owner only.\n"
               "      The key is never printed.\n"
               "  quenta-pkg build --ini FILE --payload FILE --out FILE [--header FILE] [--name TEXT]\n"
               "      builds a package for the station whose public key FILE holds, from a payload\n"
               "      and a 128-byte plain header (made from --name when not given), and prints the\n"
               "      MD5 of the image the station will assemble (for MD5-<n> in section COS).\n");
}

bool ReadAll(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string cmd = argv[1];
  std::string iniPath, payloadPath, outPath, headerPath, name = "package";
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "quenta-pkg: %s needs a value\n", a.c_str());
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--ini") iniPath = v;
    else if (a == "--payload") payloadPath = v;
    else if (a == "--out") outPath = v;
    else if (a == "--header") headerPath = v;
    else if (a == "--name") name = v;
    else {
      std::fprintf(stderr, "quenta-pkg: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (cmd == "keygen") {
    if (iniPath.empty()) {
      std::fprintf(stderr, "quenta-pkg: keygen needs --ini FILE\n");
      return 2;
    }
    pkgmaker::StationKey key;
    if (!pkgmaker::MakeStationKey(key)) {
      std::fprintf(stderr, "quenta-pkg: key generation failed\n");
      return 1;
    }
    if (int err = pkgmaker::WriteKeyToIni(key, iniPath)) {
      std::fprintf(stderr, "quenta-pkg: cannot write %s: %s\n", iniPath.c_str(), std::strerror(err));
      return 1;
    }
    std::printf("station key written to %s\n", iniPath.c_str());
    return 0;
  }
  if (cmd == "build") {
    if (iniPath.empty() || payloadPath.empty() || outPath.empty()) {
      std::fprintf(stderr, "quenta-pkg: build needs --ini, --payload and --out\n");
      return 2;
    }
    std::string n, e;
    if (!pkgmaker::ReadPublicKey(iniPath, n, e)) {
      std::fprintf(stderr, "quenta-pkg: %s holds no RSA_N and RSA_E in DATABASE\n", iniPath.c_str());
      return 1;
    }
    std::vector<uint8_t> payload, header;
    if (!ReadAll(payloadPath, payload)) {
      std::fprintf(stderr, "quenta-pkg: cannot read %s\n", payloadPath.c_str());
      return 1;
    }
    if (headerPath.empty()) {
      header = pkgmaker::DefaultHeader(name);
    } else if (!ReadAll(headerPath, header) || header.size() != 128) {
      std::fprintf(stderr, "quenta-pkg: the header file must hold exactly 128 bytes\n");
      return 1;
    }
    auto package = pkgmaker::BuildPackage(n, e, header, payload);
    if (!package) {
      std::fprintf(stderr, "quenta-pkg: the public key in %s is not a 2048-bit RSA key\n", iniPath.c_str());
      return 1;
    }
    if (package->size() > 524288)
      std::fprintf(stderr, "quenta-pkg: warning: %zu bytes is more than a station accepts (524288)\n",
                   package->size());
    std::ofstream out(outPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(package->data()), static_cast<std::streamsize>(package->size()));
    if (!out) {
      std::fprintf(stderr, "quenta-pkg: cannot write %s\n", outPath.c_str());
      return 1;
    }
    const std::vector<uint8_t> image = pkgmaker::ImageOf(header, payload);
    std::printf("package %s: %zu bytes, image %zu bytes\nMD5 %s\n", outPath.c_str(), package->size(), image.size(),
                pkgmaker::Md5Hex(image).c_str());
    return 0;
  }
  std::fprintf(stderr, "quenta-pkg: unknown command %s\n", cmd.c_str());
  Usage(stderr);
  return 2;
}
