/*
 * Checks DevPath.ini, the files and folders around it, the station's key, its packages and its
 * port bindings, and renders the findings as text or JSON. RunChecks makes one Checker, whose Run
 * calls the checks in a fixed order; they append named verdicts with reasons to a shared report.
 * The order matters, because the list of key copies, the key that opens headers and the release
 * keys are left in members by earlier checks for later ones. Rendering comes afterwards and works
 * from the finished report alone.
 */
#include "selfcheck.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include <mbedtls/platform_util.h>

#include "bindingfile.h"
#include "cng_key.h"
#include "ini_text.h"
#include "journal.h"
#include "json_text.h"
#include "package.h"
#include "key_location.h"
#include "release.h"
#include "token_key.h"
#include "relp.h"
#include "settings.h"
#include "shiftmemory.h"
#include "shipper.h"
#include "port_source.h"
#include "key_store.h"
#include "library.h"
#include "system.h"
#include "usbflags.h"

namespace selfcheck {
namespace {

using bindingfile::kGroups;
// In the order N, E, D. CheckKey picks the first for N, the second for E and the third for every
// other component, so a wrong length in any of those is reported with the D text.
constexpr const char* kKeyLengthBoxes[] = {"Firmware key N length is incorrect!", "Firmware key E length is incorrect!",
                                           "Firmware key D length is incorrect!"};

// Where DevPath.ini holds, under [DATABASE], a key's value broken onto the
// lines after it: those lines have no '=' and the station never reads them.
// Key name -> (line number of the first such line, characters on them).
// Only positions and counts leave here, never the text.
std::map<std::string, std::pair<int, size_t>> WrappedKeyLines(const std::string& text) {
  // Lines are split at '\n' alone, so the '\r' of a CRLF ending is still there and is taken off
  // here with the blanks. A line of nothing but blanks becomes empty.
  auto trim = [](std::string s) {
    const size_t a = s.find_first_not_of(" \t\r");
    const size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::map<std::string, std::pair<int, size_t>> wrapped;
  bool inDatabase = false;
  std::string lastKey;  // an RSA_ key whose line may go on
  int number = 0;
  // A UTF-8 byte-order mark before the first line is no part of it.
  size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  // Text that is empty or ends in '\n' gives one last empty line, which does no more than clear
  // lastKey. The break at the bottom ends the loop once a line reached the end of the text.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(text.substr(at, end - at));
    at = end + 1;
    ++number;
    if (line.empty() || line[0] == ';' || line[0] == '#') {
      lastKey.clear();
    } else if (line[0] == '[') {
      // The name is what stands between the brackets, compared without regard to case: for
      // "[DATABASE]" the ']' is at 9, so 8 characters are taken from position 1. With no ']' the
      // count is huge and substr takes the rest of the line.
      inDatabase = upper(trim(line.substr(1, line.find(']') - 1))) == upper(bindingfile::kSectionDatabase);
      lastKey.clear();
    } else if (line.find('=') != std::string::npos) {
      lastKey.clear();
      const std::string key = upper(trim(line.substr(0, line.find('='))));
      // Only an RSA key inside [DATABASE] sets lastKey; after any other key line it stays empty,
      // so stray lines there are not counted. The line's key was made upper case, so the names in
      // kRsaKeys must be upper case to match.
      for (const char* name : bindingfile::kRsaKeys)
        if (inDatabase && key == name) lastKey = name;
    } else if (!lastKey.empty()) {
      auto [it, fresh] = wrapped.try_emplace(lastKey, number, 0);
      it->second.second += line.size();
    }
    if (end == text.size()) break;
  }
  return wrapped;
}

// Whether a copy beside DevPath.ini holds the private key whose modulus is
// `n` (hex).
bool CopyHoldsPrivateKeyOf(const std::string& copy, const std::string& n) {
  // The raw text is wiped as soon as it is parsed, since it may hold a private key. A copy counts
  // only when it has a private part and the same modulus; one that keeps just the public half
  // gives false, as does an unreadable copy or an empty `n`.
  std::string text;
  if (n.empty() || !ini::ReadIniFile(copy, text)) return false;
  const ini::IniText ini(text);
  ini::WipeString(text);
  const std::string held = ini.Get(bindingfile::kSectionDatabase, bindingfile::kRsaKeys[0]).value_or("");
  const bool privateHeld = !ini.Get(bindingfile::kSectionDatabase, bindingfile::kRsaKeys[2]).value_or("").empty();
  return privateHeld && package::SameModulus(held, n);
}

// Good for one Run, which moves the report out. The members carry results between the checks: a
// new check that needs the key, the release keys or the list of copies must be called after the
// one that fills it.
class Checker {
 public:
  // CheckEncoding stands before everything that reads values. CheckKeyCopies must come before
  // CheckKey, which searches that list when the key is in a token. CheckKey sets m_headerKey,
  // which CheckGroup dereferences without a test, and CheckReleaseKeys sets the flags and keys the
  // groups' signatures are judged by.
  Report Run() {
    CheckFile();
    if (!CheckEncoding()) return std::move(m_report);
    CheckWhatRuns();
    CheckFolderChain();
    CheckKeyCopies();
    const bool keyUsable = CheckKey();
    CheckReleaseKeys();
    // Groups are checked even without a usable key: the fetch and KEYHASH results do not depend on
    // it. They go in rising order because a repeated hash is reported against the lowest group
    // that has it.
    for (int i = 0; i < kGroups; ++i) CheckGroup(i, keyUsable);
    CheckBindings();
    CheckSuspectAfter();
    CheckSerialNamedPorts();
    CheckRecords();
    CheckShipping();
    CheckSettings();
    return std::move(m_report);
  }

  // Every setting no check above looks at: a value the station would not
  // take is said here, not found in the log after a shift.
  void CheckSettings() {
    // Read past what the station reads, so that a value it cuts is seen.
    const settings::Snapshot whole(settings::Snapshot::HelperLibrary(65536), m_settings.Folder());
    const auto bad = settings::BadValues(whole, false);
    // One warning for each bad value. Only flags and languages are reported with what the station
    // takes instead; for the other types the text says just that the value may be read otherwise.
    for (const settings::Bad& b : bad)
      Add("settings", Verdict::kWarn,
          b.why + (b.row->type == settings::Type::kFlag || b.row->type == settings::Type::kLanguage
                       ? "; the station reads it as " + settings::Without(*b.row)
                       : std::string("; the station may read it otherwise than meant")));
    if (bad.empty()) Add("settings", Verdict::kPass, "every other setting the station reads holds a value it takes");
  }

 private:
  // Results keep the order of the calls, which is the order both renderers print. A name need not
  // be unique: "file.copies" can be added several times, even for one copy.
  void Add(std::string name, Verdict v, std::string reason) {
    m_report.results.push_back({std::move(name), v, std::move(reason)});
  }

  void CheckFile() {
    using Readers = platform::FileReaders;
    // What cannot be found out is a warning, not a pass. The last branch takes every value not
    // named before it, so a new kind of reader would count as a failure until it is given a
    // branch.
    const Readers readers = platform::WhoMayRead(bindingfile::kFileName);
    const std::string fix = "; " + platform::ProtectAdvice();
    if (readers == Readers::kOwnerOnly || readers == Readers::kGroup) {
      Add("file.access", Verdict::kPass,
          readers == Readers::kOwnerOnly ? "DevPath.ini is not readable by other users"
                                         : "DevPath.ini is readable by the station's own groups only, not by every user");
    } else if (readers == Readers::kUnknown) {
      Add("file.access", Verdict::kWarn,
          "who may read DevPath.ini could not be found out; it holds the station's private key: "
          "make sure only the station's accounts can read it" + fix);
    } else {
      Add("file.access", Verdict::kFail,
          "DevPath.ini can be read by every user of this computer and holds the station's private key; let only "
          "the station's accounts read it" + fix);
    }
    // Judged apart from file.access: a file that passed there can still fail here, and then both
    // results stand. This check and the owner check below add nothing when they find nothing, so a
    // sound file shows only its file.access line.
    if (const std::string named = platform::KeyFileNamedAccounts(bindingfile::kFileName); !named.empty())
      Add("file.accounts", Verdict::kFail,
          "DevPath.ini lets " + named + " read the station's private key by name, not through the station's "
          "groups" + fix);
    // An owner may give itself any right, unless the list holds it to less.
    if (const platform::OwnerProblem owner = platform::KeyFileOwnerProblem(bindingfile::kFileName);
        owner.everyUser)
      Add("file.owner", Verdict::kFail,
          "DevPath.ini belongs to " + owner.owner + ", which stands for every user of this computer: every user "
          "may give itself the right to read the key; the owner should be the Administrators" + fix);
    else if (!owner.owner.empty())
      Add("file.owner", Verdict::kWarn,
          "DevPath.ini belongs to " + owner.owner + ", who may give itself the right to read the key; the owner "
          "should be the Administrators" + fix);
  }

  // Read as the station reads it: a value it would not take is said here,
  // not found in the log after a shift.
  // How the file is saved: every reader takes ANSI and UTF-8 with or
  // without its mark, and each save keeps it; UTF-16 none reads. False when
  // nothing else can be checked.
  bool CheckEncoding() {
    using E = bindingfile::FileEncoding;
    // Each encoding that can be read returns true from its own case. Only kUnreadable falls out of
    // the switch, to the warning below it.
    const E encoding = bindingfile::ReadFileEncoding();
    switch (encoding) {
      case E::kAnsi:
        Add("file.encoding", Verdict::kPass,
            std::string(bindingfile::kFileName) + " is saved as " + ini::EncodingName(ini::Encoding::kAnsi) +
                "; texts the code page lacks need it saved as UTF-8");
        return true;
      case E::kUtf8:
      case E::kUtf8Bom:
        Add("file.encoding", Verdict::kPass,
            std::string(bindingfile::kFileName) + " is saved as " +
                ini::EncodingName(encoding == E::kUtf8 ? ini::Encoding::kUtf8 : ini::Encoding::kUtf8Bom) +
                "; the station and every save keep it so");
        return true;
      case E::kUtf16:
        Add("file.encoding", Verdict::kFail,
            bindingfile::Utf16Words().English() + " (Notepad: Save As, Encoding; PowerShell 5.1: Set-Content -Encoding UTF8, "
                                        "not Out-File): the station reads nothing from it");
        // This one result stands for all the checks that Run then leaves out, so the report shows
        // they were skipped and not forgotten.
        Add("checks", Verdict::kSkip, "the other checks read DevPath.ini: not run until it is saved as ANSI or UTF-8");
        return false;
      case E::kUnreadable: break;
    }
    // Unlike UTF-16 this does not stop the run: the checks that follow report for themselves what
    // they cannot read.
    Add("file.encoding", Verdict::kWarn, "how DevPath.ini is saved could not be read");
    return true;
  }

  void CheckSuspectAfter() {
    using settings::kSuspectAfter;
    // The text is the setting as written, and Get gives the number the station works with. A
    // refused text is handled first, because the number then did not come from it; after that, 0
    // can be taken at its word.
    const std::string& text = m_settings.Text(kSuspectAfter);
    const unsigned n = m_settings.Get<kSuspectAfter>();
    if (const std::string why = m_settings.Why(kSuspectAfter); !why.empty())
      Add("slots.suspect", Verdict::kWarn,
          settings::Name(kSuspectAfter) + "=" + text.substr(0, 20) + " " + why + ": the station marks a slot "
          "suspect after " + std::to_string(n) + " failed jobs");
    else if (n == 0)
      Add("slots.suspect", Verdict::kWarn, settings::Name(kSuspectAfter) + "=0: no slot is ever marked suspect");
    else
      Add("slots.suspect", Verdict::kPass,
          "a slot is marked suspect after " + std::to_string(n) + " failed jobs of different units in a row" +
              (text.empty() ? " (the default)" : ""));
  }

  // Whoever may change the station's folder, its programs or its helper
  // library runs code as the station (and reads its key).
  void CheckWhatRuns() {
    // The folder is listed beside the files in it, since whoever may write to the folder can put
    // another file in a program's place without any right to the program itself.
    const std::string folder = platform::ProgramFolder();
    std::vector<std::string> paths = {folder, folder + "/" + platform::LibraryFileName("ZRUtil")};
    // The names of both platforms are tried, and those that cannot be read here are left out, so a
    // program that is not installed does not show up as a path whose writers are unknown.
    for (const char* program : {"quenta", "quenta.exe", "quenta-core", "quenta-core.exe"})
      if (platform::CheckReadable(folder + "/" + program) == 0) paths.push_back(folder + "/" + program);
    std::string failed, unknown;
    for (const std::string& path : paths) {
      bool known = false;
      const std::string writers = platform::OtherWriters(path, known);
      if (!known) unknown += (unknown.empty() ? "" : ", ") + path;
      else if (!writers.empty()) failed += (failed.empty() ? "" : "; ") + path + " by " + writers;
    }
    // One result comes out of all the paths: a failure if any path has other writers, else a
    // warning if any could not be asked, else a pass. With a failure the unknown paths are not
    // mentioned.
    const std::string fix = "; " + platform::ProgramFolderAdvice(folder);
    if (!failed.empty())
      Add("folder.writers", Verdict::kFail,
          "the station's folder or what it runs can be changed by others than the administrators (" + failed +
              "): whoever replaces DevPath.ini, a program or the helper library runs code as the station" + fix);
    else if (!unknown.empty())
      Add("folder.writers", Verdict::kWarn, "who may change " + unknown + " could not be found out" + fix);
    else
      Add("folder.writers", Verdict::kPass,
          "only the administrators may change the station's folder, its programs and its helper library");
  }

  // The folders above the station's, up to the root: whoever may swap one of
  // them swaps the whole station (its programs, its key, its helper
  // library) for their own.
  void CheckFolderChain() {
    // Climbs one folder at a time from the station's own. A folder that cannot be asked does not
    // end the climb, so one further up can still make the check fail.
    std::string failed, unknown, first;
    std::string child = platform::ProgramFolder();
    while (!child.empty()) {
      // The search starts before the last character, so that a trailing separator is not taken for
      // the one above: "/opt/station/" gives "/opt", then "/". From "/" the parent is "/" again,
      // which ends the loop; from "C:\" no separator is found, which ends it too.
      const size_t slash = child.find_last_of("/\\", child.size() > 1 ? child.size() - 2 : 0);
      if (slash == std::string::npos) break;
      // "C:\" and "/" are roots: the folder above "C:\a" is "C:\".
      std::string parent = child.substr(0, slash == 0 || (slash == 2 && child[1] == ':') ? slash + 1 : slash);
      if (parent == child || parent.empty()) break;
      bool known = false;
      const std::string who = platform::Swappers(parent, child, known);
      if (!known) unknown += (unknown.empty() ? "" : ", ") + parent;
      else if (!who.empty()) {
        // The climb goes upwards, so this is the failing folder nearest to the station. The advice
        // in the result is made for that one, while the list names them all.
        if (first.empty()) first = parent;
        failed += (failed.empty() ? "" : "; ") + parent + " by " + who;
      }
      child = parent;
    }
    if (!failed.empty())
      Add("folder.chain", Verdict::kFail,
          "a folder above the station's lets others than the administrators take the station's folder away and put "
          "their own in its place (" + failed + "): the station would run their programs with their key; " +
          platform::ProgramFolderAdvice(first));
    else if (!unknown.empty())
      Add("folder.chain", Verdict::kWarn, "who may change " + unknown + " could not be found out");
    else
      Add("folder.chain", Verdict::kPass, "only the administrators may move the station's folder or one above it");
  }

  // Every other file that holds the key: the backups keygen keeps, what a
  // cut save left beside the file, a pending save in the journal folder.
  void CheckKeyCopies() {
    // The names are matched in the current folder, because kFileName is used as it stands. Files
    // in the journal folder are taken whatever they are called. A listing that fails, as when
    // there is no journal folder, adds nothing.
    const std::string base = bindingfile::kFileName;
    const std::string folder = platform::CurrentFolder();
    std::vector<std::string> copies, names;
    if (platform::ListFiles(folder, "", names) == 0)
      for (const std::string& name : names)
        if (name.rfind(base + ".key-", 0) == 0 || name.rfind(base + ".~", 0) == 0) copies.push_back(name);
    const std::string journal = base + ".journal";
    if (platform::ListFiles(journal, "", names) == 0)
      for (const std::string& name : names) copies.push_back(journal + "/" + name);
    // Kept for CheckTokenKey, which looks in these files for the private half of a key that should
    // be in the token alone.
    m_keyCopies = copies;
    const std::string fix = "; " + platform::ProtectAdvice();
    int fine = 0;
    for (const std::string& copy : copies) {
      const bool backup = copy.rfind(base + ".key-", 0) == 0;
      const std::string what = backup ? "a backup of the station key"
                                      : "a whole copy of DevPath.ini left by a save that did not finish (the next "
                                        "save removes it)";
      // A copy may get several results, for its readers, for accounts named in its list and for
      // its owner. `said` records that there was at least one, so that the copy is not counted as
      // fine as well.
      bool said = false;
      switch (platform::WhoMayRead(copy)) {
        case platform::FileReaders::kOthers:
          Add("file.copies", Verdict::kFail, copy + " (" + what + ") can be read by every user of this computer" + fix);
          said = true;
          break;
        case platform::FileReaders::kUnknown:
          Add("file.copies", Verdict::kWarn, "who may read " + copy + " (" + what + ") could not be found out" + fix);
          said = true;
          break;
        // Readers in a group are a finding for a backup only. An unfinished save gets no result
        // here, but is reported at the end of the loop if nothing else was said of it.
        case platform::FileReaders::kGroup:
          if (backup) {
            Add("file.copies", Verdict::kWarn,
                copy + " (" + what + ") can be read by others than the administrators; only they need it");
            said = true;
          }
          break;
        case platform::FileReaders::kOwnerOnly: break;
      }
      if (const std::string named = platform::KeyFileNamedAccounts(copy); !named.empty()) {
        Add("file.copies", Verdict::kFail, copy + " lets " + named + " read the station's private key by name" + fix);
        said = true;
      }
      if (const platform::OwnerProblem owner = platform::KeyFileOwnerProblem(copy); !owner.owner.empty()) {
        Add("file.copies", owner.everyUser ? Verdict::kFail : Verdict::kWarn,
            copy + " belongs to " + owner.owner + ", who may give itself the right to read the key" + fix);
        said = true;
      }
      // What a save left behind is reported for being there at all, even when nobody else can read
      // it. Only backups can therefore reach the count of fine copies.
      if (!backup && !said) {
        Add("file.copies", Verdict::kWarn, copy + " is " + what);
        said = true;
      }
      if (!said) ++fine;
    }
    // A pass is given only when every copy was fine. Two sound backups and one leftover make fine
    // 2 of 3 copies, so the leftover's warning stands without a pass beside it.
    if (fine > 0 && fine == static_cast<int>(copies.size()))
      Add("file.copies", Verdict::kPass,
          std::to_string(fine) + " other file(s) hold the key, each readable by the administrators only");
  }

  // Each component as the job reads it, then the key checks the header
  // verification makes.
  bool CheckKey() {
    using K = package::KeyComponents;
    // The groups' checks open headers through this key, whatever is found.
    m_headerKey = std::make_unique<package::IniHeaderKey>(m_keys);
    // With a location set, the token check's answer is the answer for the key, and the components
    // are not read into m_keys.
    const std::string location = m_settings.Get<settings::kKeyLocation>();
    if (!location.empty()) return CheckTokenKey(location);
    bool complete = true;
    std::map<std::string, std::pair<int, size_t>> wrapped;
    {
      std::string text;
      if (ini::ReadIniFile(bindingfile::kFileName, text)) wrapped = WrappedKeyLines(text);
      mbedtls_platform_zeroize(text.data(), text.size());  // it held the key
    }
    // The tests go from the most telling cause to the least. An RSA_N of 512 digits broken into
    // lines of 128 would also fail on its length, but is reported as going on over the next line
    // with 384 more characters. The loop does not stop at a bad component, so one run names them
    // all.
    for (int i = 0; i < K::kCount; ++i) {
      bindingfile::ReadStringInto(bindingfile::kSectionDatabase, bindingfile::kRsaKeys[i], m_keys.text[i],
                                  package::kKeyTextSize);
      const std::string name = std::string("key.") + bindingfile::kRsaKeys[i];
      const size_t length = std::strlen(m_keys.text[i]);
      // Ends as the index of the first character that is not a hex digit, or as `length` when all
      // are. The message adds 1, since it counts characters from one.
      size_t bad = 0;
      while (bad < length && std::isxdigit(static_cast<unsigned char>(m_keys.text[i][bad]))) ++bad;
      const auto w = wrapped.find(bindingfile::kRsaKeys[i]);
      if (w != wrapped.end()) {
        Add(name, Verdict::kFail,
            std::string(bindingfile::kRsaKeys[i]) + " goes on onto line " + std::to_string(w->second.first) + " (" +
                std::to_string(w->second.second) + " more characters), which the station never reads: it takes the " +
                std::to_string(length) + " characters of the first line; put the whole value on one line");
        complete = false;
      } else if (length == 0) {
        Add(name, Verdict::kFail, std::string(bindingfile::kRsaKeys[i]) + " is missing from [DATABASE]");
        complete = false;
      } else if (!package::KeyTextLengthAccepted(i, length)) {
        Add(name, Verdict::kFail,
            std::string(bindingfile::kRsaKeys[i]) + " has " + std::to_string(length) + " characters; the job needs " +
                (i == K::kE ? "5 or 6" : "512") + " and stops with \"" + kKeyLengthBoxes[i == K::kN ? 0 : i == K::kE ? 1 : 2] +
                "\"");
        complete = false;
      } else if (bad != length) {
        Add(name, Verdict::kFail,
            std::string(bindingfile::kRsaKeys[i]) + " is not a hexadecimal number (character " +
                std::to_string(bad + 1) + " of " + std::to_string(length) + " is not a hex digit)");
        complete = false;
      } else {
        Add(name, Verdict::kPass, std::to_string(length) + " hex digits");
      }
    }
    // The arithmetic between the components means nothing while one of them is missing or
    // malformed, so it is not tried. The failure is still recorded under key.checks.
    if (!complete) {
      Add("key.checks", Verdict::kFail, "not run: a key component is missing or malformed");
      return false;
    }
    const std::string why = package::CheckStationKey(m_keys);
    if (!why.empty()) {
      Add("key.checks", Verdict::kFail, why);
      return false;
    }
    Add("key.checks", Verdict::kPass, "a 2048-bit RSA key: N = P x Q, D inverts E, DP, DQ and QP fit");
    // Where this build can hold a key that cannot be read out.
    const std::string move =
        package::TokenKeysBuilt()
            ? "into a token where it cannot be read out: quenta-pkg move-key --ini DevPath.ini --to "
              "pkcs11:token=...;object=...?pin-source=file:..."
            : "into Windows' key storage, where it cannot be read out: quenta-pkg move-key --ini DevPath.ini --group "
              "<the station's group> --to \"cng:Microsoft Platform Crypto Provider/quenta-station\" (the PC's TPM; "
              "should it take no key from outside, quenta-pkg keygen --replace --into makes a new one there)";
    // A key that passed its checks still gets this warning, which is about where it is kept and
    // not about its numbers. The method returns true all the same, so a header that does not open
    // is then put down to the package.
    Add("key.where", Verdict::kWarn,
        "the station key is in DevPath.ini in the clear: whoever has a copy of the file (a backup, an image of the "
        "disk) opens every package made for it; move it " + move +
            " (docs/line-engineer.md, \"The station key in a token\")");
    return true;
  }

  // A key held in a token: the URI read as the station reads it, and the
  // key in one place only (DevPath.ini holds no private component). The
  // groups' packages are then opened through the token.
  bool CheckTokenKey(const std::string& location) {
    // Returns true only when the token's key can be used and is in one place. A return before
    // m_headerKey is replaced leaves the groups with the DevPath.ini key, whose components were
    // not read; CheckGroup then reports their headers as not checked.
    std::string why, where;
    std::unique_ptr<package::HeaderKey> key = package::KeyFromSetting(location, why, where);
    if (!key) {
      Add("key.where", Verdict::kFail, "[DATABASE] Key cannot be used: " + why);
      return false;
    }
    // Whoever reads the token's PIN uses the key as the station does.
    if (const auto uri = package::ParseTokenUri(location, why); uri && !uri->pinFile.empty() &&
                                                                  platform::CheckReadable(uri->pinFile) == 0)
      AuditSecretFile("key.pin", uri->pinFile, "the PIN of the token that holds the station key",
                      "any of them may use the station key through the token");
    std::string held;
    // The private components run from kD to the end, so RSA_N and RSA_E may stay in the file. The
    // report names the keys that are still filled, never their values.
    for (int i = package::KeyComponents::kD; i < package::KeyComponents::kCount; ++i)
      if (!bindingfile::ReadString(bindingfile::kSectionDatabase, bindingfile::kRsaKeys[i]).empty())
        held += std::string(held.empty() ? "" : ", ") + bindingfile::kRsaKeys[i];
    if (!held.empty()) {
      Add("key.where", Verdict::kFail,
          "[DATABASE] Key names " + where + ", and DevPath.ini still holds the private key's " +
              held + ": the key must be in one place; remove them from DevPath.ini and its backups");
      return false;
    }
    // Must come before the test header below and before the groups, which both go through this
    // member. `key` is empty from here on.
    m_headerKey = std::move(key);
    // The public half DevPath.ini keeps (for quenta-pkg build) must be the
    // token key's: a test header made with it, opened through the token.
    const std::string n = bindingfile::ReadString(bindingfile::kSectionDatabase, bindingfile::kRsaKeys[0], 1024);
    const std::string e = bindingfile::ReadString(bindingfile::kSectionDatabase, bindingfile::kRsaKeys[1], 64);
    // The test needs both numbers and is left out when either is missing. It catches a token key
    // and a DevPath.ini that belong to different pairs, which would otherwise show only when a
    // newly built package failed to open.
    if (!n.empty() && !e.empty()) {
      std::string whyNot;
      if (!package::OpensWithPublicHalf(n, e, *m_headerKey, whyNot)) {
        Add("key.where", Verdict::kFail,
            where + " does not open a test header made with "
            "DevPath.ini's RSA_N and RSA_E (" + whyNot + "): packages built from this file will not open here");
        return false;
      }
    }
    std::string copies;
    // Copies are matched by modulus, so a backup of some earlier key is not reported here. With no
    // RSA_N in DevPath.ini there is nothing to compare with, and no copy matches.
    for (const std::string& copy : m_keyCopies)
      if (CopyHoldsPrivateKeyOf(copy, n)) copies += (copies.empty() ? "" : ", ") + copy;
    if (!copies.empty()) {
      Add("key.where", Verdict::kFail,
          "the key of " + where + " is also in " + copies +
              ": the key must be in one place; quenta-pkg move-key removes "
              "them, or remove them by hand");
      return false;
    }
    Add("key.where", Verdict::kPass,
        "the station key is held by " + where +
            (n.empty() ? std::string() : ", and opens a test header made with DevPath.ini's public half") +
            "; the groups' packages are opened through it below");
    CheckKeyAccess(location);
    // Whether a copy of this PC's disk takes the key along.
    package::KeyHolder holder;
    // Only a key held by a TPM or other hardware passes; any other holder is a warning. Neither
    // this nor the access check before it changes the return value: the key can be used, whatever
    // they find.
    if (const std::string whyNot = package::HolderOf(location, holder); !whyNot.empty())
      Add("key.holder", Verdict::kWarn, "what holds the key could not be asked: " + whyNot);
    else
      Add("key.holder",
          holder.kind == package::HolderKind::kTpm || holder.kind == package::HolderKind::kHardware ? Verdict::kPass
                                                                                                     : Verdict::kWarn,
          where + " is " + holder.words);
    return true;
  }

  // Who may use a key in Windows' key storage, read back from the key: the
  // station's group (and SYSTEM, the administrators), never every user.
  void CheckKeyAccess(const std::string& location) {
    std::string why;
    // Only a "cng:" location has an access list to read here. For any other, and for a name that
    // does not parse, the method returns without adding a result.
    const auto name = location.rfind("cng:", 0) == 0 ? package::ParseCngKeyName(location, why) : std::nullopt;
    if (!name) return;
    platform::KeyAccessList access;
    const platform::KeyStoreResult r = platform::SystemKeyMaker().Access(name->provider, name->key, access);
    if (r.kind != platform::KeyStoreResult::Kind::kOk) {
      Add("key.access", Verdict::kWarn,
          "who may use the key \"" + name->key + "\" could not be read (" + platform::StatusCode(r) + ")");
      return;
    }
    std::string users;
    for (const std::string& u : access.users) users += (users.empty() ? "" : ", ") + u;
    const std::string fix = "; make the key anew with quenta-pkg keygen --group <the station's group> --into \"" +
                            location + "\" (the old one removed with certutil -csp \"" + name->provider +
                            "\" -delkey)";
    // The first case that fits is the one reported, the gravest first: a list that lets in every
    // user fails even if it also inherits entries. An empty user list is a warning too, since the
    // station's own account would then be shut out.
    if (access.everyUser)
      Add("key.access", Verdict::kFail,
          "every user of this PC may use the station key \"" + name->key + "\" (" + users +
              "): anyone signed in opens the station's packages" + fix);
    else if (access.inherits)
      Add("key.access", Verdict::kWarn,
          "the station key's access list takes entries from elsewhere, and may let more in later (" +
              (users.empty() ? std::string("SYSTEM and the administrators") : users) + " now)" + fix);
    else if (users.empty())
      Add("key.access", Verdict::kWarn,
          "only SYSTEM and the administrators may use the station key: a station that runs as one of the station's "
          "accounts cannot" + fix);
    else
      Add("key.access", Verdict::kPass,
          "SYSTEM, the administrators and " + users + " may use the station key, and nobody else (read back from "
          "the key)");
  }

  // Adds the group's results in the order keyhash, fetch, header, md5, sha256, image, release. A
  // failed fetch or header ends the method with the rest marked as skipped; a bad keyhash does
  // not, since the package can be judged without it.
  void CheckGroup(int i, bool keyUsable) {
    const std::string digit = std::to_string(i);
    const std::string hash = m_settings.Get<settings::kKeyHash>(i);
    const std::string url = m_settings.Get<settings::kUrlZel>(i);
    const std::string md5 = m_settings.Get<settings::kMd5>(i);
    // No results at all for such a group, not even skipped ones. One value of the three is enough
    // to have it checked in full.
    if (hash.empty() && url.empty() && md5.empty()) return;  // a group the line does not use
    const std::string group = "group" + digit + ".";

    if (package::KeyHashTextWellFormed(hash.c_str())) {
      // Upper case on both sides makes the same hash written in different cases count as a repeat.
      std::string upper = hash.substr(0, 64);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The job takes the first group whose hash matches.
      if (auto earlier = m_hashes.find(upper); earlier != m_hashes.end())
        Add(group + "keyhash", Verdict::kFail,
            "KEYHASH-" + digit + " equals KEYHASH-" + std::to_string(earlier->second) + ": the station takes group " +
                std::to_string(earlier->second) + " for those terminals, so group " + digit + " is never chosen");
      else
        Add(group + "keyhash", Verdict::kPass, "KEYHASH-" + digit + " has 64 hex digits");
      // emplace leaves an existing entry alone, so the map keeps the first group. If groups 0, 2
      // and 3 share a hash, both 2 and 3 are reported against KEYHASH-0.
      m_hashes.emplace(upper, i);
    } else
      Add(group + "keyhash", Verdict::kFail,
          hash.empty() ? "KEYHASH-" + digit + " is missing: no terminal can be matched to this group"
                       : "KEYHASH-" + digit + " is not 64 hex digits (" + std::to_string(hash.size()) +
                             " characters): no terminal's key hash can match it");

    // With nothing to fetch this is a warning, and the five steps from header on are added as
    // skipped.
    if (url.empty()) {
      Add(group + "fetch", Verdict::kWarn,
          "URLZel-" + digit + " is empty: terminals of this group get whatever image an earlier job left in the "
          "station, or none");
      SkipFrom(group, "header", "no package to check");
      return;
    }
    // The job's own load, into a cache of this check's own.
    auto cache = std::make_unique<package::PackageCache>();
    package::LoadReport load;
    // `load.fetched` tells the two kinds of failure apart and is looked at first: without it the
    // transfer failed, and with it a result other than 0 means the header was refused. The cache
    // is local, so the image is released before the next group is loaded.
    const int loaded = package::LoadFirmwarePackage(url, *m_headerKey, *cache, &load);
    const std::string shown = package::UrlForDisplay(url);
    if (!load.fetched) {
      Add(group + "fetch", Verdict::kFail,
          load.why + " (" + shown + ", after " + std::to_string(load.fetchMs) + " ms)");
      SkipFrom(group, "header", "the package could not be fetched");
      return;
    }
    Add(group + "fetch", Verdict::kPass,
        std::to_string(load.packageLength) + " bytes in " + std::to_string(load.fetchMs) + " ms from " + shown);
    if (loaded != 0) {
      // Without a usable key no header can open, and the loader's reason would put the blame on
      // the package. The text says so instead, while the verdict stays a failure.
      Add(group + "header", Verdict::kFail, keyUsable ? load.why : "not checked: the station key is not usable");
      SkipFrom(group, "md5", "the package's header did not pass");
      return;
    }
    Add(group + "header", Verdict::kPass,
        "the header opens with the station key and its SHA-256 matches: it was locked with the station's public key, "
        "which whoever has RSA_N and RSA_E can do, so it proves nothing of who made the image");

    const std::string& label = m_settings.Text(settings::kFirmwareName, i);
    // 0 means the digests are equal. From here on no result ends the method: an image with a wrong
    // MD5 still gets its SHA-256, size and signature checked. The failure text gives the image's
    // own MD5, to compare with what was meant.
    if (package::CheckImageDigest(cache->data.get(), cache->length, md5) == 0)
      Add(group + "md5", Verdict::kPass,
          "the image's MD5 equals MD5-" + digit +
              (label.empty() ? std::string() : "; records name it \"" + label + "\" (NAME-" + digit + ")"));
    else
      Add(group + "md5", Verdict::kFail,
          (md5.empty() ? "MD5-" + digit + " is missing from [COS]" : "MD5-" + digit + " is " + md5.substr(0, 64)) +
              "; the image's MD5 is " + package::ImageMd5(cache->data.get(), cache->length));

    CheckSha256(group, i, *cache);

    // The body's size is worked out only on the branch where ImageHasBody said there is one, so
    // the subtraction has something to leave.
    if (package::ImageHasBody(cache->length))
      Add(group + "image", Verdict::kPass,
          "image of " + std::to_string(cache->length) + " bytes, " +
              std::to_string(cache->length - package::kBodyOffset) + " of them sent to the terminal");
    else
      Add(group + "image", Verdict::kFail,
          "image of " + std::to_string(cache->length) + " bytes has no body (the station sends from byte " +
              std::to_string(package::kBodyOffset) + "): the job refuses it");
    CheckRelease(group, *cache);
  }

  // SHA256-<i> as the job compares it; where neither it nor a release key
  // guards the image, MD5 alone does, which whoever makes the image can
  // match with another.
  void CheckSha256(const std::string& group, int i, const package::PackageCache& cache) {
    const std::string name = settings::KeyName(settings::kSha256, i);
    const std::string& expected = m_settings.Get<settings::kSha256>(i);
    const std::string actual = package::ImageSha256(cache.data.get(), cache.length);
    // A digest that is set decides the result by itself, whether or not a release key is set. Only
    // without one does the release key matter.
    if (!expected.empty()) {
      if (package::CheckImageSha256(cache.data.get(), cache.length, expected) == 0)
        Add(group + "sha256", Verdict::kPass, "the image's SHA-256 equals " + name);
      else
        Add(group + "sha256", Verdict::kFail,
            name + " is " + expected.substr(0, 80) + "; the image's SHA-256 is " + actual +
                ": the job refuses it");
    } else if (!m_releaseRequired) {
      Add(group + "sha256", Verdict::kWarn,
          "only " + settings::KeyName(settings::kMd5, i) + " guards this group's image, and no release key is set: MD5 catches a broken "
          "transfer, not a second image made to share its MD5, so whoever may edit DevPath.ini or serve packages "
          "chooses what is flashed; set " + name + "=" + actual + " (quenta-pkg build prints it) and a "
          "release key ([PACKAGE] ReleaseKey)");
    } else {
      // m_releaseRequired says that a release key is set, not that it could be read. One that
      // cannot be used has already failed under release.keys, and the group's release step is then
      // skipped.
      Add(group + "sha256", Verdict::kPass,
          name + " is not set (the image's is " + actual + "); the release signature guards the image");
    }
  }

  // Who signed the group's image, and whether this station takes it.
  void CheckRelease(const std::string& group, const package::PackageCache& cache) {
    // The signer is looked up only to tell the engineer which key the image names. `id` is filled
    // when SignerOf returns true, and is used on that branch alone; the verdict stays a skip
    // either way.
    if (!m_releaseRequired) {
      release::KeyId id{};
      Add(group + "release", Verdict::kSkip,
          std::string("not checked: [PACKAGE] ReleaseKey is not set, so the station asks for no signature (") +
              (release::SignerOf(cache.trailer, id) ? "the image is signed by the key " + release::KeyIdText(id)
                                                    : std::string("the image is not signed")) +
              ")");
      return;
    }
    if (!m_releaseUsable) {
      Add(group + "release", Verdict::kSkip, "not checked: [PACKAGE] ReleaseKey cannot be used (above)");
      return;
    }
    // Any verdict other than kSigned is a failure, so an unsigned image and one signed by a key
    // not in the set both end there, told apart by check.words.
    const release::Check check = release::CheckImage(cache.data.get(), cache.length, cache.trailer, m_releaseKeys);
    if (check.verdict == release::Verdict::kSigned)
      Add(group + "release", Verdict::kPass, "the image is " + check.words + ": it is released firmware");
    else
      Add(group + "release", Verdict::kFail, check.words + ": the job refuses it");
  }

  // The release keys as the job reads them, and who may change a file that
  // holds one: whoever may, chooses which firmware the station flashes.
  void CheckReleaseKeys() {
    // Two flags come out of this. A ReleaseKey that is set but names an unreadable key leaves
    // required true and usable false: it fails here, and the groups skip their signature step
    // without a second failure for the same cause.
    const std::string& value = m_settings.Text(settings::kReleaseKey);
    m_releaseRequired = !value.empty();
    if (!m_releaseRequired) return;
    const std::string& folder = m_settings.Folder();
    release::KeySet set = m_settings.Get<settings::kReleaseKey>();
    if (!set.why.empty()) {
      Add("release.keys", Verdict::kFail,
          settings::Name(settings::kReleaseKey) + " cannot be used: " + set.why +
              "; the station flashes nothing until it can");
      return;
    }
    m_releaseUsable = true;
    std::string named;
    for (const release::PublicKey& key : set.keys)
      named += (named.empty() ? "" : ", ") + release::KeyIdText(key.id) + " (" + key.from + ")";
    Add("release.keys", Verdict::kPass,
        std::to_string(set.keys.size()) + " release key(s): " + named +
            "; the station flashes only images one of them signed");
    for (const std::string& entry : release::Entries(value)) {
      if (!release::EntryIsFile(entry)) continue;
      const std::string path = release::KeyFilePath(entry, folder);
      const size_t slash = path.find_last_of("/\\");
      // The folder is asked about as well as the file, because whoever may write to it can replace
      // the key file without any right to the file itself.
      for (const std::string& where : {path, path.substr(0, slash == std::string::npos ? 0 : slash)}) {
        bool known = false;
        const std::string writers = platform::OtherWriters(where, known);
        if (!known)
          Add("release.file", Verdict::kWarn, "who may change " + where + " could not be found out");
        else if (!writers.empty())
          Add("release.file", Verdict::kFail,
              where + " may be changed by " + writers +
                  ": whoever changes the release key chooses which firmware the station flashes; " +
                  platform::ProgramFolderAdvice(where));
      }
    }
    // Moved last, since the list of names above is made from the same keys.
    m_releaseKeys = std::move(set.keys);
  }

  // Where job records go must take them: a probe file made, written to disk
  // and removed, as the station's first record would be. A folder not made
  // yet is made by the station at its start; its parent must take it.
  void CheckRecords() {
    const std::string folder = m_settings.Get<settings::kRecordsFolder>();
    const bool mustKeep = m_settings.Get<settings::kRecordsRequired>();
    const std::string then = mustKeep ? "with [RECORDS] Required set, no terminal is flashed"
                                      : "terminals are flashed without a record of them";
    // The nearest folder there is: the station makes the rest.
    std::string where = folder;
    // Climbs to the nearest folder that exists. For /data/quenta/records with only /data there,
    // `where` becomes /data/quenta and then /data, and the probe is made in /data. Only "no such
    // file" makes it climb: a folder that is there but refuses access is the one probed and
    // reported.
    while (platform::IsNoSuchFile(platform::CheckReadable(where))) {
      const size_t cut = where.find_last_of("/\\");
      if (cut == std::string::npos || cut == 0) break;
      where = where.substr(0, cut);
    }
    const uint32_t error = platform::ProbeWritable(where);
    // The probe proved only that the parent can be written, so the pass is worded as a folder
    // still to be made.
    if (error == 0 && where != folder) {
      Add("records.folder", Verdict::kPass, "job records go to " + folder + ", which the station makes at its start");
      return;
    }
    if (error == 0)
      Add("records.folder", Verdict::kPass, "job records go to " + folder + ", which can be written");
    else
      Add("records.folder", Verdict::kFail,
          "job records cannot be written to " + folder + (where == folder ? "" : " (nor its folder " + where + ")") +
              ": " + platform::ErrorText(error) + "; " + then);
  }

  // A collector named in [RECORDS] Ship must answer: a session opened and
  // closed, nothing sent. Records wait on the station while it does not, so
  // this is a warning.
  void CheckShipping() {
    const std::string& ship = m_settings.Text(settings::kShip);
    if (ship.empty()) return;
    const auto to = m_settings.Get<settings::kShip>();
    // The setting is filled in but does not name a collector. It is reported with the reason, and
    // no connection is tried.
    if (!to) {
      Add("records.ship", Verdict::kWarn,
          settings::Name(settings::kShip) + "=" + ship.substr(0, 60) + ": " + m_settings.Why(settings::kShip) +
              "; the station ships no records");
      return;
    }
    std::string why;
    // A copy, because the TLS files are added to it and the settings snapshot is const.
    shipping::Collector collector = *to;
    if (collector.tls) {
      collector.files = settings::ShipFiles(m_settings);
      // Without its files a TLS session cannot be opened, so the method stops before connecting.
      // The failure is already under records.tls, and there is no records.ship result.
      if (!CheckShipFiles(collector.files)) return;
    } else {
      Add("records.tls", Verdict::kWarn,
          "records go to the collector " + to->Text() + " in the clear: anyone who reaches its port can write "
          "records in this station's name, and read them on the way; use relps:// with the station's "
          "certificate");
    }
    shipping::RelpClient client;
    // An empty text means the session was opened. A plain collector is asked too, so its warning
    // about sending in the clear can stand beside a pass for answering.
    why = client.Open(collector, 5000);
    if (why.empty()) {
      client.Close(2000);
      Add("records.ship", Verdict::kPass, "the collector " + to->Text() + " answers; records are shipped to it");
    } else {
      Add("records.ship", Verdict::kWarn,
          "the collector " + to->Text() + " does not answer (" + why +
              "): records wait on the station and are sent when it does");
    }
  }

  // The station's TLS files for relps://: there and readable, and its key
  // kept as the station key is. A missing file never heals by itself, so
  // it fails, where a collector away only warns.
  bool CheckShipFiles(const shipping::TlsFiles& files) {
    // Each file that cannot be read gets its own failure, so one run names all that are missing.
    // Their contents are looked at only when all three can be read.
    bool all = true;
    for (const auto& [path, what] : {std::pair{files.ca, "the line's CA certificate"},
                                     std::pair{files.certificate, "the station's certificate"},
                                     std::pair{files.key, "the station's TLS key"}})
      if (const uint32_t error = platform::CheckReadable(path)) {
        Add("records.tls", Verdict::kFail,
            std::string(what) + " " + path + " cannot be read (" + platform::ErrorText(error) +
                "): no record is shipped; set [RECORDS] ShipCA, ShipCert and ShipKey, or put the files beside "
                "DevPath.ini");
        all = false;
      }
    if (!all) return false;
    if (const std::string why = shipping::Link::CheckFiles(files); !why.empty()) {
      Add("records.tls", Verdict::kFail, why + ": no record is shipped");
      return false;
    }
    Add("records.tls", Verdict::kPass, "records go to the collector over TLS with this station's certificate " +
                                           files.certificate);
    // Who may read the key is a result of its own and does not change the return value: the
    // collector is still asked.
    AuditSecretFile("records.tls-key", files.key, "the station's TLS key", "anyone may ship records in this station's name");
    return true;
  }

  // A file that holds a secret the station reads (its TLS key, a token's
  // PIN): kept as DevPath.ini is, read by the station's groups only.
  void AuditSecretFile(const char* check, const std::string& path, const std::string& what, const char* misuse) {
    // Adds exactly one result for each call, the first finding that applies, where CheckFile
    // reports accounts and owner separately. The default case covers readers limited to the owner
    // or a group; only there are named accounts and then the owner looked at.
    const std::string fix = "; " + platform::ProtectAdvice();
    switch (platform::WhoMayRead(path)) {
      case platform::FileReaders::kOthers:
        Add(check, Verdict::kFail,
            path + " (" + what + ") can be read by every user of this computer: " + misuse + fix);
        break;
      case platform::FileReaders::kUnknown:
        Add(check, Verdict::kWarn, "who may read " + path + " (" + what + ") could not be found out" + fix);
        break;
      default:
        if (const std::string named = platform::KeyFileNamedAccounts(path); !named.empty())
          Add(check, Verdict::kFail, path + " lets " + named + " read " + what + " by name" + fix);
        else if (const platform::OwnerProblem owner = platform::KeyFileOwnerProblem(path); !owner.owner.empty())
          Add(check, owner.everyUser ? Verdict::kFail : Verdict::kWarn,
              path + " belongs to " + owner.owner + ", who may give itself the right to read " + what + fix);
        else
          Add(check, Verdict::kPass, path + " (" + what + ") is read by the station's groups only");
    }
  }

  // The checks of a group from `first` on that an earlier failure leaves
  // without anything to check: counted as skipped, not left out.
  void SkipFrom(const std::string& group, const std::string& first, const std::string& why) {
    // In the order CheckGroup runs them, and with the same names. From "md5" on, four steps are
    // added: md5, sha256, image and release. A `first` that is not in the list adds nothing, so a
    // new step must be put in here too.
    static const char* const kSteps[] = {"header", "md5", "sha256", "image", "release"};
    bool on = false;
    for (const char* step : kSteps) {
      on = on || first == step;
      if (on) Add(group + step, Verdict::kSkip, "not checked: " + why);
    }
  }

  // A count as written: a number of 0..10, or why not.
  bool ReadCount(const char* key, unsigned& count, std::string& why) {
    // A missing count is 0 and no problem. When false is returned, `count` may still hold what was
    // read, 3 for "3x" or the whole number when it is too large, so callers must cap it before
    // using it as a limit.
    const std::string text = bindingfile::ReadString(bindingfile::kSectionCounts, key);
    count = 0;
    if (text.empty()) return true;
    size_t i = 0;
    // At most nine digits are read, and 999999999 still fits in an unsigned, so the sum cannot
    // overflow. A tenth digit is left over and makes the text count as not a number.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i < 9)
      count = count * 10 + static_cast<unsigned>(text[i++] - '0');
    if (i != text.size()) {
      why = std::string("COUNTS/") + key + " is \"" + text.substr(0, 32) + "\", not a number";
      return false;
    }
    if (count > bindingfile::kStationSlots) {
      why = std::string("COUNTS/") + key + " is " + std::to_string(count) + "; the station has " +
            std::to_string(bindingfile::kStationSlots) + " slots";
      return false;
    }
    return true;
  }

  // Windows gives each terminal that reports a serial number a device
  // instance, and so a COM number, of its own: the second unit in a bound
  // port arrives on a port no slot is bound to.
  void CheckSerialNamedPorts() {
    std::string named;
    std::vector<platform::UsbDeviceId> devices;
    bool revisionUnknown = false;
    for (const platform::SerialNamedPort& p : platform::PortsNamedBySerial()) {
      const bool terminal = p.description.find("Unisoc Usb Serial Port") != std::string::npos ||
                            p.description.find("SPRD U2S Diag") != std::string::npos;
      if (!terminal) continue;
      named += (named.empty() ? "" : ", ") + p.portName + " (" + p.instance + ")";
      platform::UsbDeviceId id;
      bool hasRevision = false;
      // Ignoring serial numbers is set by vendor, product and revision together, so an id without
      // a revision cannot be put in the command. The port stays in the list of those found, and
      // the advice then says where to read the revision.
      if (!platform::UsbDeviceIdOf(p.hardwareId, id, hasRevision) || !hasRevision) {
        revisionUnknown = true;
        continue;
      }
      // Several terminals of one model share an id, which should be in the advice once.
      bool seen = false;
      for (const platform::UsbDeviceId& d : devices) seen = seen || d == id;
      if (!seen) devices.push_back(id);
    }
    // Asked for only to confirm a setting that works: with no terminal named by its serial and
    // some ids ignored the check passes. With neither, it adds nothing.
    const std::vector<platform::UsbDeviceId> ignored = platform::SerialNumbersIgnored();
    if (named.empty()) {
      if (!ignored.empty())
        Add("ports.serials", Verdict::kPass,
            "Windows numbers the ports of " + platform::UsbDeviceIdsText(ignored) +
                " by the USB port they are plugged into, not by each unit's serial number");
      return;
    }
    const std::string list = platform::UsbDeviceIdsText(devices);
    // When no port gave a full id, the command is shown with a pattern to fill in.
    std::string fix = list.empty() ? std::string("IGNORE_TERMINAL_SERIALS=<VVVV:PPPP:RRRR>") :
                                     "IGNORE_TERMINAL_SERIALS=" + list;
    if (revisionUnknown)
      fix += " (the revision is the REV_ of the ports' hardware id in Device Manager, Details)";
    Add("ports.serials", Verdict::kWarn,
        "the terminals' ports are named by their serial numbers: " + named +
            "; each unit gets a COM number of its own, which no slot is bound to. Install the package with " + fix +
            ", or run \"quenta-pkg usbflags --ignore-serials " + (list.empty() ? "<VVVV:PPPP:RRRR>" : list) +
            "\" as an administrator (docs/install.md: \"Terminals with USB serial numbers\"), then unplug and plug the "
            "terminals and bind the ports again");
  }

  void CheckBindings() {
    std::string problems;
    // In the order of `keys`: 0 is DIAG, 1 AT and 2 Zel. The steps below pick their counts by
    // these positions.
    unsigned counts[3] = {};
    const char* keys[3] = {bindingfile::kKeyDiag, bindingfile::kKeyAt, bindingfile::kKeyZel};
    for (int m = 0; m < 3; ++m) {
      std::string why;
      if (!ReadCount(keys[m], counts[m], why)) problems += (problems.empty() ? "" : "; ") + why;
    }
    if (problems.empty())
      Add("bindings.counts", Verdict::kPass,
          "DIAG " + std::to_string(counts[0]) + ", AT " + std::to_string(counts[1]) + ", Zel " +
              std::to_string(counts[2]));
    else
      Add("bindings.counts", Verdict::kFail, problems);

    // A count that was refused as too large is still in `counts`, so it is capped here and the
    // loop does not read past the station's slots.
    const unsigned at = std::min(counts[1], bindingfile::kStationSlots);
    if (at == 0) {
      Add("bindings.at", Verdict::kFail,
          "no AT port is bound: a terminal on any port shows on slot 1, one at a time; bind the station's ports "
          "with the binding tool");
    } else {
      problems.clear();
      // Port name to the first row that has it. Only well-formed names go in, so two empty rows
      // are each reported as empty and not as repeats of one another.
      std::map<std::string, unsigned> seen;
      for (unsigned k = 0; k < at; ++k) {
        const std::string name =
            bindingfile::ReadString(bindingfile::kSectionBindingAt, std::to_string(k), bindingfile::kBindingBufferSize);
        const std::string where = "BINDINGAT/" + std::to_string(k) + " (slot " + std::to_string(k + 1) + ")";
        std::string why;
        if (name.empty()) {
          why = where + " is empty";
        } else if (!IsComName(name)) {
          why = where + " is \"" + name.substr(0, 32) + "\", not COM<n>";
        } else if (auto it = seen.find(name); it != seen.end()) {
          // Rows are numbered from 0 in the file and slots from 1 in the messages. COM7 in rows 0
          // and 2 is reported as bound to slots 1 and 3.
          why = name + " is bound to slots " + std::to_string(it->second + 1) + " and " + std::to_string(k + 1);
        } else {
          seen[name] = k;
        }
        if (!why.empty()) problems += (problems.empty() ? "" : "; ") + why;
      }
      // What the station does with a terminal on a port bound to no slot.
      const std::string others =
          at < bindingfile::kStationSlots
              ? "; a terminal on any other port shows on slot " + std::to_string(at + 1) + ", one at a time"
              : std::string("; a terminal on any other port is refused");
      // The pass also tells where an unbound terminal would show: with 4 slots bound that is slot
      // 5, and with every slot bound it is refused.
      if (problems.empty())
        Add("bindings.at", Verdict::kPass, std::to_string(at) + " slot(s) bound, each to its own COM port" + others);
      else
        Add("bindings.at", Verdict::kFail, problems);
    }

    const unsigned zel = std::min(counts[2], bindingfile::kStationSlots);
    problems.clear();
    std::map<std::string, unsigned> seen;
    for (unsigned k = 0; k < zel; ++k) {
      const std::string location =
          bindingfile::ReadString(bindingfile::kSectionLocationInfo, std::to_string(k), bindingfile::kBindingBufferSize);
      // An empty location is passed over here, where an empty AT row is a problem. It is not put
      // in the map, so several empty rows are not reported as sharing a location.
      if (location.empty()) continue;
      if (auto it = seen.find(location); it != seen.end())
        problems += (problems.empty() ? "" : "; ") + std::string("location \"") + location.substr(0, 64) +
                    "\" is bound to rows " + std::to_string(it->second + 1) + " and " + std::to_string(k + 1);
      else
        seen[location] = k;
    }
    // A station with no Zel locations gets no result for them, neither a pass nor a skip.
    if (zel > 0) {
      if (problems.empty())
        Add("bindings.zel", Verdict::kPass, std::to_string(zel) + " Zel location(s), all distinct");
      else
        Add("bindings.zel", Verdict::kFail, problems);
    }
  }

  static bool IsComName(const std::string& name) {
    // Takes COM1 to COM999: upper case, one to three digits and no leading zero, so "COM12" is
    // good and "com3", "COM0" and "COM01" are not. Since each port has just one accepted spelling,
    // CheckBindings can find repeats by comparing the texts.
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0 || name[3] == '0') return false;
    for (size_t i = 3; i < name.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
  }

  const settings::Snapshot m_settings;  // as the station reads them
  package::KeyComponents m_keys;  // wiped when the checker goes
  // Declared after m_keys and so destroyed before it, which keeps a header key that works on those
  // components from outliving them.
  std::unique_ptr<package::HeaderKey> m_headerKey;  // opens the groups' headers: m_keys, or a token's key
  bool m_releaseRequired = false;  // [PACKAGE] ReleaseKey is set
  bool m_releaseUsable = false;    // and every key it names was read
  std::vector<release::PublicKey> m_releaseKeys;
  std::vector<std::string> m_keyCopies;  // the files beside DevPath.ini that may hold the key
  std::map<std::string, int> m_hashes;  // well-formed KEYHASH-i (upper case) -> the first group with it
  Report m_report;
};

}  // namespace

int Report::Count(Verdict v) const {
  int n = 0;
  for (const Result& r : results) n += r.verdict == v;
  return n;
}

// The Checker lives only for this call: the report is moved out of it, and the key components go
// with it.
Report RunChecks() { return Checker().Run(); }

const char* VerdictText(Verdict v) {
  switch (v) {
    case Verdict::kPass: return "PASS";
    case Verdict::kWarn: return "WARN";
    case Verdict::kFail: return "FAIL";
    case Verdict::kSkip: return "SKIP";
  }
  // Reached only with a value outside the enum. It reads as a failure, so that a broken verdict is
  // not taken for a pass.
  return "FAIL";
}

std::string RenderText(const Report& report) {
  std::string out;
  char line[64];
  for (const Result& r : report.results) {
    // The buffer holds just the verdict and the name; the reason is appended to the string, so its
    // length is not limited. Names of up to 16 characters are padded, and the reasons then line up
    // at the 24th column.
    std::snprintf(line, sizeof line, "%s  %-16s ", VerdictText(r.verdict), r.name.c_str());
    out += line + r.reason + "\n";
  }
  out += "quenta-check: " + std::to_string(report.results.size()) + " checks, " +
         std::to_string(report.Count(Verdict::kPass)) + " passed, " + std::to_string(report.Count(Verdict::kWarn)) +
         " warnings, " + std::to_string(report.Count(Verdict::kFail)) + " failed, " +
         std::to_string(report.Count(Verdict::kSkip)) + " skipped\n";
  return out;
}

std::string JsonString(const std::string& text) { return jsontext::Quote(text); }

std::string RenderJson(const Report& report, const RunFacts& facts) {
  // Every text from outside goes through JsonString, because folders and reasons may hold quotes
  // and backslashes. The names of the fields are fixed and need none.
  std::string out = "{\"folder\": " + JsonString(facts.folder) + ", \"time\": " + JsonString(facts.time) +
                    ", \"host\": " + JsonString(facts.host) + ", \"version\": " + JsonString(facts.version) +
                    ", \"checks\": [";
  for (size_t i = 0; i < report.results.size(); ++i) {
    const Result& r = report.results[i];
    std::string verdict = VerdictText(r.verdict);
    // JSON gives the verdicts in lower case, "pass" for PASS, made from the same words the text
    // report prints.
    for (char& c : verdict) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out += std::string(i ? ", " : "") + "{\"name\": " + JsonString(r.name) + ", \"verdict\": " + JsonString(verdict) +
           ", \"reason\": " + JsonString(r.reason) + "}";
  }
  // The counts come from the same list as the checks above. The status is the report's own
  // ExitStatus, the value the program also ends with.
  out += "], \"passed\": " + std::to_string(report.Count(Verdict::kPass)) +
         ", \"warnings\": " + std::to_string(report.Count(Verdict::kWarn)) +
         ", \"skipped\": " + std::to_string(report.Count(Verdict::kSkip)) +
         ", \"failed\": " + std::to_string(report.Count(Verdict::kFail)) +
         ", \"status\": " + std::to_string(report.ExitStatus()) + "}\n";
  return out;
}

}  // namespace selfcheck
