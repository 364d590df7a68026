// quenta-pkg: station keys and firmware packages.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include "cli.h"
#include "ini_text.h"
#include "package.h"
#include "pkgmaker.h"
#include "journal.h"
#include "key_place.h"
#include "release.h"
#include "release_sign.h"
#include "key_rights.h"
#include "token_key.h"
#include "settings.h"
#include "shipper.h"
#include "system.h"
#include "usbflags.h"

namespace {

// The two %u marks in the build section take the arguments after the format in their order:
// kBodyOffset first, kCacheCapacity second. snprintf stops at 8191 characters plus the closing
// zero, so help that grows past that loses its end silently; raise the array's size along with the
// text. The settings list is appended afterwards as a std::string and does not count against the
// array.
std::string UsageText() {
  char text[8192];
  std::snprintf(text, sizeof text,
               "usage:\n"
               "  quenta-pkg keygen --ini FILE [--replace] [--into URI] [--group NAME] [--engineers NAME] [--records DIR]\n"
               "      makes a 2048-bit station key and writes its eight RSA_ keys into section\n"
               "      DATABASE of FILE (a DevPath.ini); a new file is protected as protect does\n"
               "      from the moment it exists. The key is never printed. A FILE that already\n"
               "      holds a key is left alone unless --replace is given; then the old key is\n"
               "      first copied into FILE.key-<date>-<time> beside it (the administrators'\n"
               "      only), since every package made for it needs it.\n"
               "      --into URI: the key is made inside the PKCS #11 token the URI names\n"
               "      (pkcs11:token=...;object=...?module-path=...&pin-source=file:...), which never\n"
               "      lets it out; FILE gets its public half and [DATABASE] Key=URI. On Windows,\n"
               "      URI may name a machine key of Windows' key storage instead:\n"
               "      cng:Microsoft Platform Crypto Provider/<key name> (the PC's TPM) or\n"
               "      cng:Microsoft Software Key Storage Provider/<key name>; it decrypts only, is\n"
               "      never exported, and only --group (and the administrators) may use it.\n"
               "  quenta-pkg move-key --ini FILE --to URI [--group NAME]\n"
               "      moves the station key of FILE into the token (or, with --group, into\n"
               "      Windows' key storage, as above): put there as a key that never leaves it,\n"
               "      checked by opening a test header through it, then removed from FILE (which\n"
               "      keeps its public half and [DATABASE] Key=URI) and from every copy beside it\n"
               "      (backups, a cut save's copy, the journal), overwritten first.\n"
               "  quenta-pkg protect --ini FILE [--group NAME] [--engineers NAME] [--records DIR]\n"
               "      gives FILE (which holds the station key) to the administrators, lets group\n"
               "      --group (the station's accounts) read it and group --engineers (the line\n"
               "      engineers, who bind and configure) read and write it, and nobody else; makes\n"
               "      the folder records beside it, where the station writes its job records, for\n"
               "      both groups (and on Windows the folder FILE.journal, where the engineers'\n"
               "      saves are journaled). Every-user groups (Users, Everyone...) are refused.\n"
               "      The station's TLS key for shipping records ([RECORDS] ShipKey, or\n"
               "      station.key beside FILE), where there is one, and the PIN file of the token\n"
               "      [DATABASE] Key names (pin-source=file:...) get FILE's rights.\n"
               "      --records DIR: the records folder is DIR (as [RECORDS] Folder names it).\n"
               "  quenta-pkg build --ini FILE --payload FILE --out FILE [--header FILE] [--name TEXT]\n"
               "                   [--sign KEY | --signature FILE]\n"
               "      builds a package for the station whose public key FILE holds (RSA_N and\n"
               "      RSA_E: the private key is not needed, and may be in a token), from a payload\n"
               "      and a 128-byte plain header (made from --name when not given), and prints the\n"
               "      MD5 and SHA-256 of the image the station will assemble (for MD5-<n> and\n"
               "      SHA256-<n> in section COS). The header proves only that it was locked with\n"
               "      the station's public key, which anyone with RSA_N and RSA_E can do.\n"
               "      --sign KEY signs the image with the release key KEY (see release-key);\n"
               "      --signature FILE puts in the release's signature made by sign. A station\n"
               "      with [PACKAGE] ReleaseKey flashes only images signed by one of its keys.\n"
               "      A package the station would refuse is not written: its image (payload + 128)\n"
               "      must reach the %u bytes the station sends from, and the package must\n"
               "      not exceed %u bytes.\n"
               "  quenta-pkg release-key --key KEY [--public FILE] [--show]\n"
               "      makes the firmware release's own key (ECDSA P-256), held by whoever\n"
               "      releases firmware: KEY is a PEM file (made for its owner alone, never over\n"
               "      another), a PKCS #11 token's pkcs11:token=...;object=... URI (Linux) or\n"
               "      Windows' key storage's cng:<provider>/<key name> (Windows; the account's\n"
               "      own key), where it is made for signing only and never leaves. Prints its\n"
               "      id and the text a station's [PACKAGE] ReleaseKey takes; --public FILE\n"
               "      writes the public half as PEM. --show prints them for a key made before.\n"
               "  quenta-pkg sign --key KEY --payload FILE --out FILE [--header FILE] [--name TEXT]\n"
               "      signs the image (the 128-byte plain header and the payload, as build makes\n"
               "      it) with the release key KEY, into a signature file for build --signature:\n"
               "      the release signs once, the line builds a package for each station's key.\n"
               "  quenta-pkg usbflags [--ignore-serials LIST | --clear]\n"
               "      on Windows, as an administrator: Windows numbers the COM ports of the USB\n"
               "      devices in LIST (VVVV:PPPP:RRRR, vendor, product and revision as quenta-check\n"
               "      shows them, separated by commas) by the USB port they are plugged into, not\n"
               "      by each unit's serial number, so every terminal in a bound port keeps its\n"
               "      COM number (the package's IGNORE_TERMINAL_SERIALS does the same). --clear\n"
               "      undoes it; without either it shows what is set.\n"
               "  quenta-pkg set --ini FILE SECTION KEY VALUE\n"
               "      sets one line setting of a station's DevPath.ini, as a deployment script\n"
               "      does on each PC, through the same safe writer as the binding tool; an\n"
               "      empty VALUE clears it. It takes the settings below; never the key (keygen)\n"
               "      nor the bindings (the binding tool). A value the station would not take is\n"
               "      refused with why.\n"
               "exit status: 0 done, 1 failed or refused, 2 wrong arguments\n",
               package::kBodyOffset, package::kCacheCapacity);
  // The settings help comes from the same settings module that Set checks values with, so a
  // setting is described there and not a second time here.
  return text + std::string("settings of DevPath.ini (SECTION KEY: what; what the station takes without it):\n") +
         settings::HelpText("  ");
}

// Built on the first call and kept in a static, because main stores the c_str() of this string in
// kProgram. Returned by value, the text would be gone at the end of that statement and the pointer
// would dangle.
const std::string& Usage() {
  static const std::string text = UsageText();
  return text;
}

// FILE.key-YYYYMMDD-HHMMSS, or with -2, -3... when that exists already,
// for the administrators only from the moment it exists, and flushed.
uint32_t BackUpKey(const std::string& iniPath, std::string& backup) {
  std::string text;
  // Reading the key text comes before a name is tried, so a failure here leaves no backup file
  // behind. The caller gets a platform error number, worded by platform::ErrorText, not an errno
  // value.
  if (!pkgmaker::StationKeyText(iniPath, text)) return platform::LastError();
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  uint32_t err = 0;
  // The first try has no suffix, the second ends in "-2", the last in "-20". A failure with a file
  // of that name present moves on to the next name; a failure with no such file, as in a folder
  // that cannot be written, ends the loop at once. After twenty taken names the last error is
  // returned, and keygen then makes no new key.
  for (int n = 1; n <= 20; ++n) {
    backup = iniPath + ".key-" + stamp + (n > 1 ? "-" + std::to_string(n) : std::string());
    // The empty access names neither a station group nor an engineers' group, so accounts that may
    // read DevPath.ini get no right to the old key through its copy.
    err = platform::CreateProtectedFile(backup, text, {}, RightsOf(Protected::kKeyCopy));
    // Taken already (this second): the next name; else the error stands.
    if (err == 0 || platform::IsNoSuchFile(platform::CheckReadable(backup))) break;
  }
  std::fill(text.begin(), text.end(), '\0');
  return err;
}

// False means the file could not be opened. An empty file gives true and an empty vector, so
// callers check the length themselves: ReadImageParts wants exactly 128 header bytes and an image
// long enough to have a body.
bool ReadAll(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The key's file, the records folder beside it and (where saves in place keep
// one) the journal folder: rights for the administrators, the station's
// accounts and the line engineers only.
int Protect(const std::string& iniPath, const platform::KeyAccess& who, const std::string& recordsGiven) {
  if (std::string why = platform::RestrictAccess(iniPath, who, RightsOf(Protected::kKeyFile)); !why.empty()) {
    std::fprintf(stderr, "quenta-pkg: cannot protect %s: %s\n", iniPath.c_str(), why.c_str());
    return 1;
  }
  // Both separators count, since Windows paths may use either. The folder keeps its closing
  // separator so a name can be appended directly: "cfg/DevPath.ini" gives "cfg/", and a bare
  // "DevPath.ini" gives "", which leaves the records folder relative to the current one.
  const size_t slash = iniPath.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : iniPath.substr(0, slash + 1);
  struct Made {
    std::string path;
    Protected what;
  };
  const std::string records = recordsGiven.empty() ? folder + settings::kRecordsFolder.fallback : recordsGiven;
  // The station's TLS key for shipping records, and the PIN of a token that
  // holds the station key, are kept as the key's file is.
  std::vector<std::string> keys{iniPath};
  {
    std::string text;
    ini::ReadIniFile(iniPath, text);
    const ini::IniText ini(text);
    ini::WipeString(text);
    // Here the folder goes without its closing separator, "cfg/" becoming "cfg", and a bare file
    // name stands for the current folder, so the settings get a real folder to work from in both
    // cases.
    const std::string here = folder.empty() ? platform::CurrentFolder() : folder.substr(0, folder.size() - 1);
    const settings::Snapshot file(
        [&](const char* section, const std::string& key) { return ini.Get(section, key).value_or(""); }, here);
    std::vector<std::string> secrets{file.Get<settings::kShipKey>()};
    std::string why;
    // A Key that does not parse as a token URI, an empty one included, simply adds no PIN file.
    // That is no error here, so the words left in `why` are not shown, and the variable is used
    // again for the loop below.
    if (const auto uri = package::ParseTokenUri(file.Get<settings::kKeyLocation>(), why); uri)
      secrets.push_back(uri->pinFile);
    for (const std::string& secret : secrets) {
      // An unset path or a file that cannot be opened is passed over, so a station without a
      // shipping key or a PIN file can still be protected. Only a file that is there and refuses
      // its new rights stops the command.
      if (secret.empty() || platform::CheckReadable(secret) != 0) continue;
      if (why = platform::RestrictAccess(secret, who, RightsOf(Protected::kKeyFile)); !why.empty()) {
        std::fprintf(stderr, "quenta-pkg: cannot protect %s: %s\n", secret.c_str(), why.c_str());
        return 1;
      }
      keys.push_back(secret);
    }
  }
  std::vector<Made> folders{{records, Protected::kRecordsFolder}};
  // The journal folder is made only on a platform whose saves in place keep one. KeyCopiesBeside
  // looks for key copies under this same name, so the two must change together.
  if (platform::SavesInPlaceKeepAJournal()) folders.push_back({iniPath + ".journal", Protected::kJournalFolder});
  for (const Made& made : folders) {
    // The folder has to exist before rights can be put on it. If making it or restricting it
    // fails, the rights already given to the key's file stay as set.
    if (const uint32_t err = platform::MakeFolders(made.path); err != 0) {
      std::fprintf(stderr, "quenta-pkg: cannot make %s: %s\n", made.path.c_str(), platform::ErrorText(err).c_str());
      return 1;
    }
    if (std::string why = platform::RestrictAccess(made.path, who, RightsOf(made.what)); !why.empty()) {
      std::fprintf(stderr, "quenta-pkg: cannot protect %s: %s\n", made.path.c_str(), why.c_str());
      return 1;
    }
  }
  std::printf("%s: the administrators%s%s only\n", iniPath.c_str(),
              who.engineers.empty() ? "" : (", group " + who.engineers + " (reads and writes)").c_str(),
              who.group.empty() ? "" : (", group " + who.group + " (reads)").c_str());
  // What the system holds now, read back rather than taken on trust.
  std::vector<std::string> paths = keys;
  for (const Made& made : folders) paths.push_back(made.path);
  // A bad answer sets the status but does not leave the loop, so one run reports on all the files
  // and folders. Rights that cannot be read back count as a failure just as open ones do, and
  // keygen passes this status on as its own.
  int status = 0;
  for (const std::string& path : paths) {
    const char* readers = "";
    switch (platform::WhoMayRead(path)) {
      case platform::FileReaders::kOwnerOnly: readers = "read by its owner and the administrators only"; break;
      case platform::FileReaders::kGroup: readers = "read by the groups named and the administrators only"; break;
      case platform::FileReaders::kOthers: readers = "READ BY EVERY USER"; status = 1; break;
      case platform::FileReaders::kUnknown: readers = "WHO MAY READ IT COULD NOT BE READ BACK"; status = 1; break;
    }
    // The readers may be right and this still fail: a file's owner can change its rights whatever
    // they now say, so an owner the platform reports as a problem gives exit status 1 too.
    const platform::OwnerProblem owner = platform::KeyFileOwnerProblem(path);
    if (!owner.owner.empty()) status = 1;
    std::printf("read back: %s: %s%s\n", path.c_str(), readers,
                owner.owner.empty() ? "" : ("; ITS OWNER " + owner.owner + " MAY CHANGE THAT").c_str());
  }
  if (status != 0) std::fprintf(stderr, "quenta-pkg: the rights read back are not the ones set (above)\n");
  return status;
}

// Why `set` wrote nothing, in words, for an errno value of the INI reader
// or writer.
int SetRefused(const std::string& iniPath, int error) {
  if (error == ENOENT)
    std::fprintf(stderr, "quenta-pkg: %s: %s (make it with \"quenta-pkg keygen\" first)\n", iniPath.c_str(),
                 std::strerror(error));
  else if (error == ini::kSavedAsUtf16)
    std::fprintf(stderr, "quenta-pkg: %s%s; %s unchanged\n", iniPath.c_str(), ini::kUtf16Refusal, iniPath.c_str());
  else if (error == ini::kNotARegularFile)
    std::fprintf(stderr, "quenta-pkg: %s is not a regular file (a device or a pipe): nothing read or written\n",
                 iniPath.c_str());
  else
    std::fprintf(stderr, "quenta-pkg: cannot write %s: %s\n", iniPath.c_str(), std::strerror(error));
  return 1;
}

// One setting written through the INI writer the binding tool uses: never
// a file made anew (it would lack the key and its rights), never a value the
// station would not take.
int Set(const std::string& iniPath, const std::string& section, const std::string& key, const std::string& value) {
  settings::Setting setting;
  // Check also fills `setting` with the section and key that are written and printed below, so
  // what reaches the file is the setting as the table has it and not the text as typed.
  if (std::string why = settings::Check(section, key, value, setting); !why.empty()) {
    std::fprintf(stderr, "quenta-pkg: %s; %s unchanged\n", why.c_str(), iniPath.c_str());
    return 1;
  }
  // Read through the INI reader first: it refuses a device or a pipe
  // without waiting on it, and a missing file is made by keygen, not here.
  {
    std::string text;
    // errno is copied before anything else runs, because WipeString or another library call may
    // change it. The text was read only to see whether the file can be read; it holds the key, so
    // it is wiped on success and failure alike.
    const bool read = ini::ReadIniFile(iniPath, text);
    const int error = errno;
    ini::WipeString(text);
    if (!read) return SetRefused(iniPath, error);
  }
  std::string encoding;
  // The edit can answer only true or false, so the reason for a refusal travels out through
  // `encoding`. It is filled when the file's encoding lacks a character of the value, and it is
  // looked at before `err` so the engineer reads how to save the file instead of a general write
  // error.
  const int err = ini::UpdateIniFile(iniPath, [&](ini::IniText& t) {
    if (!t.CanHold(value)) {
      encoding = ini::EncodingName(t.encoding());
      return false;
    }
    return t.Set(setting.section, setting.key, value);
  });
  if (!encoding.empty()) {
    std::fprintf(stderr,
                 "quenta-pkg: %s is saved as %s, which has no character for some of \"%s\": save it as UTF-8 with "
                 "BOM (Notepad: Save As, Encoding \"UTF-8 with BOM\") and set it again; %s unchanged\n",
                 iniPath.c_str(), encoding.c_str(), value.c_str(), iniPath.c_str());
    return 1;
  }
  if (err != 0) return SetRefused(iniPath, err);
  std::printf("%s: [%s] %s=%s\n", iniPath.c_str(), setting.section.c_str(), setting.key.c_str(), value.c_str());
  return 0;
}

// With neither option this changes nothing and goes straight to the report at the end.
// Contradictory options and a list that does not parse give 2, as wrong arguments; a refusal by
// the system gives 1.
int UsbFlags(const std::string& serials, bool clear) {
  if (clear && !serials.empty()) {
    std::fprintf(stderr, "quenta-pkg: usbflags takes --ignore-serials or --clear, not both\n");
    return 2;
  }
  std::string why;
  if (clear) {
    why = platform::StopIgnoringSerialNumbers();
  } else if (!serials.empty()) {
    std::vector<platform::UsbDeviceId> ids;
    // The whole list is parsed before the system is touched, so one bad entry among several good
    // ones leaves the settings as they were.
    if (std::string bad = platform::ParseUsbDeviceIds(serials, ids); !bad.empty()) {
      std::fprintf(stderr, "quenta-pkg: %s; nothing changed\n", bad.c_str());
      return 2;
    }
    why = platform::IgnoreSerialNumbersOf(ids);
  }
  if (!why.empty()) {
    std::fprintf(stderr, "quenta-pkg: %s\n", why.c_str());
    return 1;
  }
  // Read from the system after the change and not copied from the arguments, so the report also
  // covers devices set by an earlier run or by another program.
  const std::vector<platform::UsbDeviceId> set = platform::SerialNumbersIgnored();
  if (set.empty())
    std::printf("no USB device's serial number is ignored: each unit's ports get COM numbers of their own\n");
  else
    std::printf("serial numbers ignored for %s: their ports keep the COM number of the USB port; unplug and plug "
                "the terminals, then bind the ports again\n",
                platform::UsbDeviceIdsText(set).c_str());
  return 0;
}

// One value of an INI file, "" when it or the file is not there.
std::string ReadIniValue(const std::string& iniPath, const char* section, const char* key) {
  std::string text;
  if (!ini::ReadIniFile(iniPath, text)) return {};
  const ini::IniText ini(text);
  ini::WipeString(text);
  return ini.Get(section, key).value_or("");
}

// keygen --into: the key is made inside the token (or the key storage) and
// never exists outside it; DevPath.ini gets its public half and where it is.
int MakeKeyIn(const std::string& iniPath, keyplace::KeyPlace& place, const std::string& placeText, bool fresh,
              const platform::KeyAccess& who) {
  // The key is made before the file is touched. From here on a failure leaves the key in the place
  // under its name, and a later keygen with the same name stops because Find reports it taken.
  std::string n, e;
  if (std::string why = place.Make(n, e); !why.empty()) {
    std::fprintf(stderr, "quenta-pkg: %s; no key was made\n", why.c_str());
    return 1;
  }
  if (fresh) {
    std::string why;
    // The file is created empty with its final rights and filled by the next step, since
    // WriteTokenKeyToIni writes into a file that is there. `why` may come back with fuller words
    // than the error number; ErrorText is used when it does not.
    if (const uint32_t err = platform::CreateProtectedFile(iniPath, "", who, RightsOf(Protected::kKeyFile), &why)) {
      std::fprintf(stderr, "quenta-pkg: cannot make %s: %s\n", iniPath.c_str(),
                   why.empty() ? platform::ErrorText(err).c_str() : why.c_str());
      return 1;
    }
  }
  if (int err = pkgmaker::WriteTokenKeyToIni(n, e, placeText, iniPath)) {
    std::fprintf(stderr, "quenta-pkg: the key was made in %s, but %s cannot be written: %s\n",
                 place.Holder().c_str(), iniPath.c_str(), std::strerror(err));
    return 1;
  }
  std::printf("station key made in %s, which never lets it out; %s holds its public half and [DATABASE] Key\n",
              place.Name().c_str(), iniPath.c_str());
  return 0;
}

// Whether the key there opens what the key's public half locks, the way the
// station opens a package: a header made for it, opened through it.
std::string OpensThere(keyplace::KeyPlace& place, const std::string& n, const std::string& e) {
  // Sixteen zero bytes are payload enough, because only the header is opened. BuildPackage locks
  // that header with n and e, so it opens only if the private half held in the place belongs to
  // this public half.
  const auto probe = pkgmaker::BuildPackage(n, e, pkgmaker::DefaultHeader("key check"), std::vector<uint8_t>(16, 0));
  if (!probe) return "no test header could be made with the key's public half";
  const std::unique_ptr<package::HeaderKey> key = place.HeaderKey();
  uint8_t record[package::kHeaderBlockSize] = {};
  std::string why;
  bool unusable = false;
  if (package::VerifyPackageHeader(probe->data(), *key, record, &why, &unusable)) return {};
  // Callers take an empty string as success, so a check that fails without giving a reason must
  // still return some words.
  return why.empty() ? "a test header does not open through the key there" : why;
}

// Every other file beside DevPath.ini that holds key material: the backups
// keygen keeps, a cut save's whole copy, the journal's pending save.
std::vector<std::string> KeyCopiesBeside(const std::string& iniPath) {
  const size_t slash = iniPath.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : iniPath.substr(0, slash);
  const std::string base = slash == std::string::npos ? iniPath : iniPath.substr(slash + 1);
  std::vector<std::string> copies, names;
  // rfind with position 0 tests whether the name starts with the text. For DevPath.ini,
  // "DevPath.ini.key-..." and "DevPath.ini.~..." are taken, while "DevPath.ini" itself and
  // "DevPath.ini.bak" are not.
  if (platform::ListFiles(folder, "", names) == 0)
    for (const std::string& name : names)
      if (name.rfind(base + ".key-", 0) == 0 || name.rfind(base + ".~", 0) == 0) copies.push_back(folder + "/" + name);
  // Names in the journal folder are not filtered, as the folder belongs to this one file. A folder
  // that is not there just adds nothing.
  if (platform::ListFiles(iniPath + ".journal", "", names) == 0)
    for (const std::string& name : names) copies.push_back(iniPath + ".journal/" + name);
  return copies;
}

// A file that held the key: its bytes overwritten where it is, then
// removed. A link is only removed: nothing is written through it.
bool WipeAndRemove(const std::string& path) {
  std::error_code ec;
  // Asked first because file_size and fstream both follow a link: without this test the zeros
  // would go into the file it points to, which may be something else entirely.
  if (!std::filesystem::is_symlink(path, ec)) {
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) {
      // Opened for reading and writing together, which keeps the present contents so that the
      // zeros land on the same bytes. Opened for writing alone, the file would be cut to nothing
      // first and the old bytes left unwritten.
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      const std::string zeros(static_cast<size_t>(size), '\0');
      if (f) f.write(zeros.data(), static_cast<std::streamsize>(zeros.size())).flush();
    }
  }
  // True when a file was there and is gone now. The removal is tried whatever became of the
  // overwriting, so a file that cannot be opened for writing may still be removed.
  return std::filesystem::remove(path, ec) && !ec;
}

// move-key: the key of DevPath.ini into the token (or the key storage),
// checked there, then out of DevPath.ini and every copy of it beside it. The
// key is never left in two places: the file is changed only once the key
// there opens what it locks.
int MoveKey(const std::string& iniPath, const std::string& placeText, const std::string& group) {
  std::string why;
  const auto place = keyplace::KeyPlaceFor(placeText, group, why);
  if (!place) {
    std::fprintf(stderr, "quenta-pkg: --to: %s; nothing was moved\n", why.c_str());
    return 1;
  }
  pkgmaker::StationKey key;
  if (!pkgmaker::ReadStationKey(iniPath, key)) {
    std::fprintf(stderr, "quenta-pkg: %s holds no whole station key (the eight RSA_ keys of DATABASE) to move\n",
                 iniPath.c_str());
    return 1;
  }
  // Only a key the station can use is moved: what goes into a token or the
  // key storage is not read back out to be mended.
  {
    package::KeyComponents parts;
    // The order N, E, D, P, Q, DP, DQ, QP must match the slots of KeyComponents, as the loop pairs
    // them by index. The KeyInHex built further down lists them in the same order; swapping two
    // would hand over a different key.
    const std::string* hex[] = {&key.N, &key.E, &key.D, &key.P, &key.Q, &key.DP, &key.DQ, &key.QP};
    bool fits = true;
    for (int i = 0; i < package::KeyComponents::kCount; ++i) {
      // A component of exactly kKeyTextSize characters is already too long. After the first that
      // does not fit, `fits` stays false and nothing more is copied, so memcpy cannot run past a
      // slot, and CheckStationKey sees only a complete set.
      fits = fits && hex[i]->size() < package::kKeyTextSize;
      if (fits) std::memcpy(parts.text[i], hex[i]->data(), hex[i]->size());
    }
    why = fits ? package::CheckStationKey(parts) : "a component is longer than the station reads";
    if (!why.empty()) {
      std::fprintf(stderr, "quenta-pkg: the station key of %s is not one the station can use (%s); nothing was moved\n",
                   iniPath.c_str(), why.c_str());
      return 1;
    }
  }
  bool found = false;
  std::string modulus;
  if (why = place->Find(found, modulus); !why.empty()) {
    std::fprintf(stderr, "quenta-pkg: %s; nothing was moved\n", why.c_str());
    return 1;
  }
  // A name in use is no obstacle when it holds this very key: an earlier run may have put it there
  // and then failed to write DevPath.ini. Then Put is skipped and the work goes on from the test.
  // A different modulus is another key, which must not be written over or taken for this one.
  if (found && !package::SameModulus(modulus, key.N)) {
    std::fprintf(stderr, "quenta-pkg: %s holds another key named \"%s\"; name another (%s); nothing was moved\n",
                 place->Holder().c_str(), place->KeyName().c_str(), place->AnotherName().c_str());
    return 1;
  }
  if (!found) {
    const package::KeyInHex parts{key.N, key.E, key.D, key.P, key.Q, key.DP, key.DQ, key.QP};
    why = place->Put(parts);
    if (!why.empty()) {
      std::fprintf(stderr, "quenta-pkg: %s; nothing was moved\n", why.c_str());
      return 1;
    }
  }
  // Run for a key found there as well as for one just put in, since an equal modulus alone does
  // not show that the private half works. It must stay ahead of the write below, which takes the
  // private key out of DevPath.ini.
  if (why = OpensThere(*place, key.N, key.E); !why.empty()) {
    std::fprintf(stderr,
                 "quenta-pkg: the key is in %s but does not open what it should (%s); %s is left as it is: remove "
                 "the key \"%s\" there before trying again\n",
                 place->Holder().c_str(), why.c_str(), iniPath.c_str(), place->KeyName().c_str());
    return 1;
  }
  if (int err = pkgmaker::WriteTokenKeyToIni(key.N, key.E, placeText, iniPath)) {
    std::fprintf(stderr, "quenta-pkg: the key is in %s, but %s cannot be written (%s): it still holds the key; run "
                 "move-key again\n", place->Holder().c_str(), iniPath.c_str(), std::strerror(err));
    return 1;
  }
  std::printf("the station key is in %s; %s holds only its public half and [DATABASE] Key\n",
              place->Name().c_str(), iniPath.c_str());
  // The move itself is done by now. A copy that cannot be removed still makes the exit status 1,
  // so a script notices that the private key remains on the disk, but the loop goes on to the
  // other copies.
  int status = 0;
  for (const std::string& copy : KeyCopiesBeside(iniPath)) {
    pkgmaker::StationKey held;
    pkgmaker::ReadStationKey(copy, held);
    // A copy is removed only if it has this modulus and a private exponent. One with only the
    // public half is passed over without a word; one with a different modulus and a private
    // exponent is kept and named, because packages locked for that key still need it.
    if (!package::SameModulus(held.N, key.N) || held.D.empty()) {
      if (!held.D.empty())
        std::printf("%s holds another station key: kept (it opens the packages made for that key)\n", copy.c_str());
      continue;
    }
    if (WipeAndRemove(copy)) {
      std::printf("%s held the key too: overwritten and removed\n", copy.c_str());
    } else {
      std::fprintf(stderr, "quenta-pkg: %s holds the key and cannot be removed: remove it\n", copy.c_str());
      status = 1;
    }
  }
  return status;
}

// The image a package will carry: the plain header (from --header, or made
// from --name) and the payload. 0, or the exit status after saying why.
int ReadImageParts(const std::string& headerPath, const std::string& name, const std::string& payloadPath,
                   std::vector<uint8_t>& header, std::vector<uint8_t>& payload) {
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
  const size_t imageLength = header.size() + payload.size();
  // The length is capped before it is narrowed to 32 bits. Without the cap, an image of 4294967396
  // bytes would become 100 and be called too short; capped, it counts as 4294967295.
  if (!package::ImageHasBody(static_cast<uint32_t>(std::min<size_t>(imageLength, UINT32_MAX)))) {
    std::fprintf(stderr,
                 "quenta-pkg: refused: the image would be %zu bytes and the station sends from byte %u on, so it "
                 "has no body and the station refuses it; the payload needs at least %zu bytes\n",
                 imageLength, package::kBodyOffset, package::kBodyOffset - header.size());
    return 1;
  }
  return 0;
}

// The stream is flushed before its state is read, so a disk that fills up on the last buffered
// bytes gives false here. A failed open also ends in false, as writes to a stream in a failed
// state do nothing. A file already at the path is replaced.
bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// The second line is laid out as section, key and value, so an engineer can copy it into a
// station's settings.
void PrintReleaseKey(const release::PublicKey& key, const std::string& where) {
  std::printf("release key %s: id %s\n[PACKAGE] ReleaseKey=%s\n", where.c_str(), release::KeyIdText(key.id).c_str(),
              release::SettingOf(key).c_str());
}

// Making and showing share the same ending, so --show prints the same lines and can write the same
// PEM as on the day the key was made.
int ReleaseKey(const std::string& where, const std::string& publicPath, bool show) {
  release::PublicKey key;
  if (show) {
    std::string why;
    const auto signer = releasesign::SignerFor(where, why);
    if (!signer) {
      std::fprintf(stderr, "quenta-pkg: %s\n", why.c_str());
      return 1;
    }
    key = signer->Key();
  } else if (std::string why = releasesign::MakeKey(where, key); !why.empty()) {
    std::fprintf(stderr, "quenta-pkg: %s; no key was made\n", why.c_str());
    return 1;
  }
  PrintReleaseKey(key, show ? where : "made in " + where);
  // If the public half cannot be written, the status is 1 although the key exists by then. Running
  // again with --show and --public writes it without making another key.
  if (!publicPath.empty()) {
    const std::string pem = release::PemOf(key);
    if (!WriteAll(publicPath, std::vector<uint8_t>(pem.begin(), pem.end()))) {
      std::fprintf(stderr, "quenta-pkg: cannot write %s\n", publicPath.c_str());
      return 1;
    }
    std::printf("public half written to %s\n", publicPath.c_str());
  }
  return 0;
}

// The signature of `image` by the release key `where`, checked.
int SignWith(const std::string& where, const std::vector<uint8_t>& image, release::Trailer& trailer,
             release::PublicKey& key) {
  std::string why;
  const auto signer = releasesign::SignerFor(where, why);
  if (!signer) {
    std::fprintf(stderr, "quenta-pkg: %s; nothing was signed\n", why.c_str());
    return 1;
  }
  if (why = releasesign::SignImage(*signer, image, trailer); !why.empty()) {
    std::fprintf(stderr, "quenta-pkg: %s; nothing was signed\n", why.c_str());
    return 1;
  }
  key = signer->Key();
  return 0;
}

// Needs no station key: the signature covers the plain image, before anything is locked for one
// station, so one signature file serves the packages of many stations.
int Sign(const std::string& where, const std::string& headerPath, const std::string& name,
         const std::string& payloadPath, const std::string& outPath) {
  std::vector<uint8_t> header, payload;
  if (const int err = ReadImageParts(headerPath, name, payloadPath, header, payload)) return err;
  const std::vector<uint8_t> image = pkgmaker::ImageOf(header, payload);
  release::Trailer trailer;
  releasesign::Detached detached;
  if (const int err = SignWith(where, image, trailer, detached.key)) return err;
  // The digest is stored beside the signature so Build can tell that a signature file belongs to
  // another image before it writes a package.
  detached.digest = release::ImageDigest(image.data(), image.size());
  // The signature is the last kSignatureSize bytes of a full trailer, so the copy starts that far
  // before its end. A field added after the signature in the trailer would shift this and must be
  // matched here.
  std::memcpy(detached.signature, trailer.bytes.data() + release::kTrailerSize - release::kSignatureSize,
              release::kSignatureSize);
  const std::string text = releasesign::DetachedText(detached);
  if (!WriteAll(outPath, std::vector<uint8_t>(text.begin(), text.end()))) {
    std::fprintf(stderr, "quenta-pkg: cannot write %s\n", outPath.c_str());
    return 1;
  }
  std::printf("image of %zu bytes signed by the release key %s\nSHA-256 %s\nsignature written to %s\n", image.size(),
              release::KeyIdText(detached.key.id).c_str(), package::ImageSha256(image.data(), static_cast<uint32_t>(image.size())).c_str(),
              outPath.c_str());
  return 0;
}

// Signed here, signed elsewhere or unsigned, the three cases differ only in how the trailer is
// filled; the rest is common. All refusals come before the output file is opened, so a refused
// build leaves an older package at that path as it was.
int Build(const std::string& iniPath, const std::string& headerPath, const std::string& name,
          const std::string& payloadPath, const std::string& outPath, const std::string& signKey,
          const std::string& signaturePath) {
  if (!signKey.empty() && !signaturePath.empty()) {
    std::fprintf(stderr, "quenta-pkg: build takes --sign or --signature, not both\n");
    return 2;
  }
  std::string n, e;
  if (!pkgmaker::ReadPublicKey(iniPath, n, e)) {
    std::fprintf(stderr, "quenta-pkg: %s holds no RSA_N and RSA_E in DATABASE\n", iniPath.c_str());
    return 1;
  }
  std::vector<uint8_t> payload, header;
  if (const int err = ReadImageParts(headerPath, name, payloadPath, header, payload)) return err;
  const std::vector<uint8_t> image = pkgmaker::ImageOf(header, payload);
  // Computed ahead of the signature steps because the message about a signature of another image
  // quotes it; the same text is printed at the end.
  const std::string sha256 = package::ImageSha256(image.data(), static_cast<uint32_t>(image.size()));
  release::Trailer trailer;
  std::string signedBy;
  if (!signKey.empty()) {
    release::PublicKey key;
    if (const int err = SignWith(signKey, image, trailer, key)) return err;
    signedBy = release::KeyIdText(key.id);
  } else if (!signaturePath.empty()) {
    std::vector<uint8_t> bytes;
    releasesign::Detached detached;
    // The three checks are chained through `why`: a file that cannot be read or is over 4096 bytes
    // is not parsed, and the digests are compared only once parsing gave no complaint. The texts
    // have no subject, since the message puts the file's name in front of them.
    std::string why = !ReadAll(signaturePath, bytes) || bytes.size() > 4096
                          ? std::string("cannot be read")
                          : releasesign::ParseDetached(std::string(bytes.begin(), bytes.end()), detached);
    if (why.empty() && detached.digest != release::ImageDigest(image.data(), image.size()))
      why = "is the signature of another image (its SHA-256 is not this image's " + sha256 + ")";
    if (!why.empty()) {
      std::fprintf(stderr, "quenta-pkg: %s %s; no package was written\n", signaturePath.c_str(), why.c_str());
      return 1;
    }
    trailer = release::MakeTrailer(detached.key.id, detached.signature);
    signedBy = release::KeyIdText(detached.key.id);
  }
  // Only the first trailer.length bytes are appended, not the whole fixed array. With neither
  // --sign nor --signature the trailer is as it was constructed, and its length decides that
  // nothing is added.
  const std::vector<uint8_t> tail(trailer.bytes.begin(), trailer.bytes.begin() + static_cast<long>(trailer.length));
  auto package = pkgmaker::BuildPackage(n, e, header, payload, false, tail);
  if (!package) {
    std::fprintf(stderr, "quenta-pkg: the public key in %s is not a 2048-bit RSA key\n", iniPath.c_str());
    return 1;
  }
  // Checked on the finished package and not on the payload, because the locked header and the
  // signature's tail count towards what the station has to hold. An image that passes
  // ReadImageParts can therefore still be refused here.
  if (package->size() > package::kCacheCapacity) {
    std::fprintf(stderr, "quenta-pkg: refused: the package would be %zu bytes, more than the %u a station accepts\n",
                 package->size(), package::kCacheCapacity);
    return 1;
  }
  if (!WriteAll(outPath, *package)) {
    std::fprintf(stderr, "quenta-pkg: cannot write %s\n", outPath.c_str());
    return 1;
  }
  std::printf("package %s: %zu bytes, image %zu bytes\nMD5 %s\nSHA-256 %s\n%s\n", outPath.c_str(), package->size(),
              image.size(), pkgmaker::Md5Hex(image).c_str(), sha256.c_str(),
              signedBy.empty() ? "not signed: a station with [PACKAGE] ReleaseKey refuses it"
                               : ("signed by the release key " + signedBy).c_str());
  return 0;
}

}  // namespace

// Picks the command, gathers the options that command knows, parses them, then checks which ones
// are needed before the work starts. Wrong arguments return 2 and failures 1, as the usage text
// promises to scripts.
int main(int argc, char** argv) {
  cli::Utf8Args utf8(argc, argv);
  argc = utf8.argc();
  argv = utf8.argv();
  const cli::Program kProgram{"quenta-pkg", Usage().c_str(), QUENTA_VERSION};
  // Before a command, only --help and --version.
  if (argc < 2 || argv[1][0] == '-') {
    const int code = cli::Parse(std::min(argc, 2), argv, 1, kProgram, {});
    return code >= 0 ? code : cli::Mistake(kProgram, "a command is needed");
  }
  const std::string cmd = argv[1];
  // Handled before the option parser because SECTION, KEY and VALUE are given by position, and a
  // value may be empty or begin with a dash. The count is exact: program, set, --ini, FILE,
  // SECTION, KEY and VALUE make 7, so an unquoted value with a space in it gives 8 and is refused.
  if (cmd == "set") {
    if (argc != 7 || std::strcmp(argv[2], "--ini") != 0) {
      std::fprintf(stderr, "quenta-pkg: usage: quenta-pkg set --ini FILE SECTION KEY VALUE\n");
      return 2;
    }
    return Set(argv[3], argv[4], argv[5], argv[6]);
  }
  std::string iniPath, payloadPath, outPath, headerPath, name = "package";
  platform::KeyAccess who;
  std::string records;
  bool replace = false, clear = false;
  std::string serials, tokenUri;
  // These five are accepted after whatever command, even where they have no use; the blocks below
  // add the rest by command. Parse fills the variables named here, so an option left out keeps the
  // value the variable started with, such as "package" for --name.
  std::vector<cli::Option> known{cli::Value("--ini", iniPath),       cli::Value("--payload", payloadPath),
                                 cli::Value("--out", outPath),       cli::Value("--header", headerPath),
                                 cli::Value("--name", name)};
  if (cmd == "keygen") {
    known.push_back(cli::Flag("--replace", replace));
    known.push_back(cli::Value("--into", tokenUri, "a token's URI (pkcs11:...) or a key storage's key (cng:...)"));
  }
  if (cmd == "move-key") {
    known.push_back(cli::Value("--to", tokenUri, "a token's URI (pkcs11:...) or a key storage's key (cng:...)"));
    known.push_back(cli::Value("--group", who.group));
  }
  if (cmd == "keygen" || cmd == "protect") {
    known.push_back(cli::Value("--group", who.group));
    known.push_back(cli::Value("--engineers", who.engineers));
    known.push_back(cli::Value("--records", records));
  }
  if (cmd == "usbflags") {
    known.push_back(cli::Flag("--clear", clear));
    known.push_back(cli::Value("--ignore-serials", serials));
  }
  std::string releaseKey, signaturePath, publicPath;
  bool show = false;
  if (cmd == "build") {
    known.push_back(cli::Value("--sign", releaseKey, "a release key: a PEM file, pkcs11:... or cng:..."));
    known.push_back(cli::Value("--signature", signaturePath));
  }
  if (cmd == "sign" || cmd == "release-key")
    known.push_back(cli::Value("--key", releaseKey, "a release key: a PEM file, pkcs11:... or cng:..."));
  if (cmd == "release-key") {
    known.push_back(cli::Value("--public", publicPath));
    known.push_back(cli::Flag("--show", show));
  }
  // Parsing starts at index 2, after the command. An unknown command also passes through here with
  // the five common options, so a bad option is reported before the unknown command is.
  if (const int code = cli::Parse(argc, argv, 2, kProgram, known, nullptr, " for " + cmd); code >= 0) return code;
  if (cmd == "usbflags") return UsbFlags(serials, clear);
  if (cmd == "release-key") {
    if (releaseKey.empty()) {
      std::fprintf(stderr, "quenta-pkg: release-key needs --key KEY\n");
      return 2;
    }
    return ReleaseKey(releaseKey, publicPath, show);
  }
  if (cmd == "sign") {
    if (releaseKey.empty() || payloadPath.empty() || outPath.empty()) {
      std::fprintf(stderr, "quenta-pkg: sign needs --key, --payload and --out\n");
      return 2;
    }
    return Sign(releaseKey, headerPath, name, payloadPath, outPath);
  }
  if (cmd == "move-key") {
    if (iniPath.empty() || tokenUri.empty()) {
      std::fprintf(stderr, "quenta-pkg: move-key needs --ini FILE and --to URI\n");
      return 2;
    }
    return MoveKey(iniPath, tokenUri, who.group);
  }
  if (cmd == "protect") {
    if (iniPath.empty()) {
      std::fprintf(stderr, "quenta-pkg: protect needs --ini FILE\n");
      return 2;
    }
    // A missing file is refused here with plain words, before rights are set or folders made for a
    // key that does not exist.
    std::ifstream exists(iniPath);
    if (!exists) {
      std::fprintf(stderr, "quenta-pkg: there is no %s to protect\n", iniPath.c_str());
      return 1;
    }
    // The group names are checked before Protect changes anything, so a mistyped group does not
    // leave the file with half of its rights.
    if (std::string why = platform::CheckKeyAccess(who); !why.empty()) {
      std::fprintf(stderr, "quenta-pkg: %s\n", why.c_str());
      return 1;
    }
    return Protect(iniPath, who, records);
  }
  if (cmd == "keygen") {
    if (iniPath.empty()) {
      std::fprintf(stderr, "quenta-pkg: keygen needs --ini FILE\n");
      return 2;
    }
    std::unique_ptr<keyplace::KeyPlace> place;
    if (!tokenUri.empty()) {
      std::string why;
      // Resolved first, so a place that cannot be used stops keygen before any file is touched.
      // After this block `place` is set exactly when --into was given, and the later code uses
      // either test for the same question.
      if (place = keyplace::KeyPlaceFor(tokenUri, who.group, why); !place) {
        std::fprintf(stderr, "quenta-pkg: --into: %s; no key was made\n", why.c_str());
        return 1;
      }
    }
    // The names are resolved before any key exists: a key is never left
    // with a folder's rights because a name was wrong.
    if (std::string why = platform::CheckKeyAccess(who); !why.empty()) {
      std::fprintf(stderr, "quenta-pkg: %s; no key was made\n", why.c_str());
      return 1;
    }
    // A file already there is given the key's rights before a key is in it:
    // never a key written where every user reads.
    if (std::ifstream(iniPath)) {
      const platform::FileReaders readers = platform::WhoMayRead(iniPath);
      // Rights that cannot be read are treated like rights open to all. With a group named,
      // Protect closes the file at once; with none, keygen stops, as it cannot know who should
      // keep access. A file already closed skips this and gets the named groups' rights at the
      // end.
      if (readers == platform::FileReaders::kOthers || readers == platform::FileReaders::kUnknown) {
        if (who.group.empty() && who.engineers.empty()) {
          std::fprintf(stderr,
                       "quenta-pkg: %s %s: no key is written into it; give --group and --engineers (its rights "
                       "are then set first), or protect it first: %s\n",
                       iniPath.c_str(),
                       readers == platform::FileReaders::kOthers ? "can be read by every user of this computer"
                                                                 : "may be readable by others (its rights could not "
                                                                   "be read)",
                       platform::ProtectAdvice().c_str());
          return 1;
        }
        if (const int err = Protect(iniPath, who, records); err != 0) return err;
      }
    }
    std::string backup;
    const std::string heldBy = ReadIniValue(iniPath, "DATABASE", "Key");
    // Without this check a plain keygen would write a private key into a file whose Key setting
    // still points to a token or the key storage.
    if (!heldBy.empty() && !place) {
      std::fprintf(stderr,
                   "quenta-pkg: the station key of %s is held by a token or the key storage ([DATABASE] Key); a "
                   "new key goes there too: give --into; no key was made\n",
                   iniPath.c_str());
      return 1;
    }
    if (place) {
      bool taken = false;
      std::string modulus;
      // A taken name is refused even with --replace and even if the key there is this station's
      // own: the old key stays under its name for the packages made with it. move-key differs, as
      // it accepts a name that holds the same key.
      if (std::string why = place->Find(taken, modulus); !why.empty() || taken) {
        std::fprintf(stderr, "quenta-pkg: %s; no key was made\n",
                     taken ? (place->Holder() + " holds a key named \"" + place->KeyName() +
                              "\" already; name another (" + place->AnotherName() + ")")
                                 .c_str()
                           : why.c_str());
        return 1;
      }
    }
    // Reached only when the new key can be placed, so the old key is not copied out for a run that
    // was bound to be refused.
    if (pkgmaker::HoldsStationKey(iniPath)) {
      if (!replace) {
        std::fprintf(stderr,
                     "quenta-pkg: %s already holds a station key; every package made for it needs it.\n"
                     "Give --replace to make a new key (the old one is kept in a file beside it).\n",
                     iniPath.c_str());
        return 1;
      }
      // A key in a token stays there, under its own name: only a key in the
      // file is kept beside it.
      if (heldBy.empty()) {
        // The copy must exist before the new key is written over the old one. If it cannot be
        // made, keygen stops while DevPath.ini still has the old key.
        if (const uint32_t err = BackUpKey(iniPath, backup)) {
          std::fprintf(stderr, "quenta-pkg: the old key could not be kept (%s); nothing changed\n",
                       platform::ErrorText(err).c_str());
          return 1;
        }
      }
    }
    // Asked before either path creates the file, since afterwards it would exist in both cases. It
    // decides whether the file is created with its rights first and whether Protect runs at the
    // end.
    const bool fresh = !std::ifstream(iniPath);
    if (!tokenUri.empty()) {
      if (const int err = MakeKeyIn(iniPath, *place, tokenUri, fresh, who)) return err;
      if (!backup.empty()) std::printf("old station key kept in %s\n", backup.c_str());
      // The condition is the whole of fresh, group or engineers, as || binds tighter than ?:. An
      // existing file with no group named keeps the rights it has and the result is 0; otherwise
      // Protect's status becomes keygen's, so the status can be 1 although the key was made.
      return fresh || !who.group.empty() || !who.engineers.empty() ? Protect(iniPath, who, records) : 0;
    }
    pkgmaker::StationKey key;
    if (!pkgmaker::MakeStationKey(key)) {
      std::fprintf(stderr, "quenta-pkg: key generation failed\n");
      return 1;
    }
    // A new file has the key's rights before the key is in it.
    if (fresh) {
      std::string why;
      if (const uint32_t err = platform::CreateProtectedFile(iniPath, "", who, RightsOf(Protected::kKeyFile), &why)) {
        std::fprintf(stderr, "quenta-pkg: cannot make %s: %s\n", iniPath.c_str(),
                     why.empty() ? platform::ErrorText(err).c_str() : why.c_str());
        return 1;
      }
    }
    // The result is an errno value, worded by strerror, unlike CreateProtectedFile above, whose
    // number goes to platform::ErrorText. If this fails and an old key was backed up, the backup
    // stays beside the file.
    if (int err = pkgmaker::WriteKeyToIni(key, iniPath)) {
      std::fprintf(stderr, "quenta-pkg: cannot write %s: %s\n", iniPath.c_str(), std::strerror(err));
      return 1;
    }
    if (!backup.empty()) std::printf("old station key kept in %s\n", backup.c_str());
    std::printf("station key written to %s\n", iniPath.c_str());
    // A file made here, or a group named: its rights are the key's.
    return fresh || !who.group.empty() || !who.engineers.empty() ? Protect(iniPath, who, records) : 0;
  }
  if (cmd == "build") {
    if (iniPath.empty() || payloadPath.empty() || outPath.empty()) {
      std::fprintf(stderr, "quenta-pkg: build needs --ini, --payload and --out\n");
      return 2;
    }
    // The signing options go through unchecked, as Build itself refuses --sign together with
    // --signature and treats both empty as an unsigned package.
    return Build(iniPath, headerPath, name, payloadPath, outPath, releaseKey, signaturePath);
  }
  return cli::Mistake(kProgram, "unknown command " + cmd);
}
