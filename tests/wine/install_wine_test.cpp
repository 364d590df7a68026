// The installers as a line's IT deploys them, under Wine: msiexec installs
// the x64 package silently where the README says, the installed station
// flashes a terminal, a later package upgrades in place keeping DevPath.ini
// and what the station wrote, uninstalling leaves those, bad input fails
// cleanly, the x86 package installs too. Run by ./run windows after ./run
// package, with QUENTA_DIST, QUENTA_VERSION and QUENTA_LATER_MSI set.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "jobrecord.h"
#include "station_harness.h"
#include "test_support.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A Linux path as Wine's Z: drive shows it.
std::string WinPath(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("QUENTA_DIST").empty() || Env("WINEPREFIX").empty() || Env("QUENTA_WIN_BIN").empty())
      GTEST_SKIP() << "QUENTA_DIST, QUENTA_WIN_BIN and WINEPREFIX are not set (./run windows sets them)";
    version = Env("QUENTA_VERSION");
    msi = Env("QUENTA_DIST") + "/quenta-" + version + "-x64.msi";
    ASSERT_TRUE(fs::exists(msi)) << msi;
    Uninstall(msi);  // a run that stopped half-way
    fs::remove_all(InstallDir());
  }
  void TearDown() override {
    if (!msi.empty()) Uninstall(msi);
    std::error_code ec;
    fs::remove_all(InstallDir(), ec);
    fs::remove_all(Env("WINEPREFIX") + "/drive_c/Program Files (x86)/Quenta", ec);
  }
  static std::string InstallDir() { return Env("WINEPREFIX") + "/drive_c/Program Files/Quenta"; }
  // msiexec's exit status (the installer's error code, cut to 8 bits by the shell) and its log.
  struct Run {
    int status;
    std::string log;
    double seconds;
  };
  Run Msiexec(const std::string& verb, const std::string& package, const std::string& properties = "") {
    const std::string log = logDir.path() + "/msiexec-" + std::to_string(++runs) + ".log";
    const auto start = std::chrono::steady_clock::now();
    const auto r = testsupport::RunCommand("wine msiexec " + verb + " " + Quote(WinPath(package)) + " /qn /l*v " +
                                           Quote(WinPath(log)) + " " + properties + " 2>/dev/null");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {r.status, fs::exists(log) ? testsupport::ReadFile(log) : std::string(), seconds};
  }
  void Uninstall(const std::string& package) { Msiexec("/x", package); }
  // The shortcuts' folder: Windows puts a per-machine package's under
  // ProgramData; Wine's msiexec uses the user's Start menu (README table).
  static std::vector<std::string> Shortcuts() {
    std::vector<std::string> found;
    for (const std::string& base : {Env("WINEPREFIX") + "/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quenta",
                                    Env("WINEPREFIX") + "/drive_c/users/" + Env("USER") +
                                        "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quenta",
                                    Env("WINEPREFIX") + "/drive_c/users/root/AppData/Roaming/Microsoft/Windows/Start "
                                                        "Menu/Programs/Quenta"}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(base, ec)) found.push_back(e.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
  }
  static bool ProgramsThere(const std::string& dir) {
    for (const char* f : {"quenta.exe", "velbind.exe", "ZRUtil.dll", "Porvex.dll", "Hovlan.dll", "quenta-check.exe",
                          "quenta-report.exe", "quenta-pkg.exe", "FIRST-STEPS.txt", "THIRD-PARTY-NOTICES.txt"})
      if (!fs::exists(dir + "/" + f)) return false;
    return true;
  }

  std::string version, msi;
  testsupport::TempDir logDir;
  int runs = 0;
};

// How many Quenta products Apps and Features lists.
int InstalledProducts() {
  const auto products = testsupport::RunCommand(
      "wine reg query 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall' /s 2>/dev/null | grep -c 'Quenta download station'");
  return std::atoi(products.output.c_str());
}

const std::vector<std::string> kShortcuts = {"Quenta download station.lnk", "Quenta first steps.lnk",
                                             "Quenta port binding.lnk"};

TEST_F(Installer, InstallsWhereTheReadmeSaysAndTheInstalledStationFlashesATerminal) {
  const Run install = Msiexec("/i", msi);
  ASSERT_EQ(install.status, 0) << install.log;
  std::printf("[ figure   ] x64 install under Wine: %.1f s\n", install.seconds);
  EXPECT_TRUE(ProgramsThere(InstallDir()));
  EXPECT_EQ(Shortcuts(), kShortcuts);
  EXPECT_FALSE(fs::exists(InstallDir() + "/DevPath.ini")) << "the installer made a DevPath.ini";
  // The key a software distribution detects the station by (README): the
  // UpgradeCode, packed as Windows Installer keeps it.
  EXPECT_EQ(testsupport::RunCommand("wine reg query "
                                    "'HKLM\\Software\\Classes\\Installer\\UpgradeCodes\\0D910112BB7E8D64F8178AF98C982000' "
                                    ">/dev/null 2>&1")
                .status,
            0);
  // What was installed is what was signed and packed.
  const std::string stage = Env("QUENTA_STAGE") + "/stage-x64-" + version;
  EXPECT_EQ(testsupport::ReadFile(InstallDir() + "/quenta.exe"), testsupport::ReadFile(stage + "/quenta.exe"));
  if (!Env("QUENTA_SIGN_CA").empty())
    for (const char* f : {"quenta.exe", "velbind.exe", "ZRUtil.dll", "Porvex.dll", "Hovlan.dll", "quenta-check.exe",
                          "quenta-report.exe", "quenta-pkg.exe"}) {
      const auto v = testsupport::RunCommand("osslsigncode verify -CAfile " + Quote(Env("QUENTA_SIGN_CA")) + " -in " +
                                             Quote(InstallDir() + "/" + f) + " 2>&1");
      EXPECT_NE(v.output.find("Signature verification: ok"), std::string::npos) << f << "\n" << v.output;
    }

  // The station as installed: its DevPath.ini where the README says, a
  // terminal through the device fixture, a package from a local server.
  harness::Station station(Env("QUENTA_WIN_BIN"), harness::Target::kWine);
  station.WriteKey();
  station.BindAt({11});
  const harness::Group& g = station.AddGroup(0, 65536 - 128 + 3 * 512 + 100);
  fs::copy_file(station.DevPath(), InstallDir() + "/DevPath.ini");
  std::fflush(stdout);  // the child's stdout is not to write the parent's buffer again
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::freopen("/dev/null", "w", stdout);
    ::freopen("/dev/null", "w", stderr);
    ::execlp("wine", "wine", "C:\\Program Files\\Quenta\\quenta.exe", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(4s);  // the window up, past the hound's first pass
  termsim::Config terminal;
  terminal.keyHash = g.keyHash;
  termsim::TerminalSimulator& t = station.Plug("1-1", 11, terminal);
  const std::string records = InstallDir() + "/records/" + records::DayFileName(platform::WallClock(), ".jsonl");
  std::optional<records::JobRecord> record;
  for (int i = 0; i < 600 && !record; ++i, std::this_thread::sleep_for(100ms)) {
    if (!fs::exists(records)) continue;
    std::string text = testsupport::ReadFile(records);
    if (const size_t end = text.find('\n'); end != std::string::npos) {
      std::string line = text.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      record = records::FromJsonLine(line);
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(record) << "no job record in " << records;
  EXPECT_EQ(record->result, records::kSuccess) << record->shown << ": " << record->causeWords;
  EXPECT_EQ(record->version, version);
  t.WaitUntilDone(5000);
  EXPECT_EQ(t.Body(), std::vector<uint8_t>(g.image.begin() + 65536, g.image.end()));
}

TEST_F(Installer, ALaterPackageUpgradesInPlaceAndUninstallLeavesTheStationsFiles) {
  const std::string later = Env("QUENTA_LATER_MSI");
  ASSERT_TRUE(fs::exists(later)) << later;
  ASSERT_EQ(Msiexec("/i", msi).status, 0);
  // What the engineer and the station wrote into the folder.
  const std::map<std::string, std::string> kept = {
      {"DevPath.ini", "[DATABASE]\r\nRSA_N=00112233\r\n[BINDINGAT]\r\n0=COM11\r\n"},
      {"DevPath.ini.key-20261217-060000", "[DATABASE]\r\nRSA_N=44556677\r\n"},
      {"records/2026-12-17.jsonl", "{\"schema\":1}\n"},
      {"records/2026-12-17.log", "06:00:00 Station: started\n"},
  };
  fs::create_directories(InstallDir() + "/records");
  for (const auto& [name, text] : kept) testsupport::WriteFile(InstallDir() + "/" + name, text);

  const Run upgrade = Msiexec("/i", later);
  ASSERT_EQ(upgrade.status, 0) << upgrade.log;
  std::printf("[ figure   ] x64 upgrade under Wine: %.1f s\n", upgrade.seconds);
  for (const auto& [name, text] : kept) EXPECT_EQ(testsupport::ReadFile(InstallDir() + "/" + name), text) << name;
  const std::string steps = testsupport::ReadFile(InstallDir() + "/FIRST-STEPS.txt");
  const std::string laterVersion = fs::path(later).filename().string().substr(7, fs::path(later).filename().string().size() - 7 - 8);
  EXPECT_NE(steps.find("Quenta " + laterVersion + ":"), std::string::npos) << steps.substr(0, 80);
  EXPECT_TRUE(ProgramsThere(InstallDir()));
  // One product left: the older one was removed, not installed beside.
  EXPECT_EQ(InstalledProducts(), 1);

  const Run removal = Msiexec("/x", later);
  ASSERT_EQ(removal.status, 0) << removal.log;
  for (const char* f : {"quenta.exe", "velbind.exe", "ZRUtil.dll", "quenta-check.exe", "FIRST-STEPS.txt"})
    EXPECT_FALSE(fs::exists(InstallDir() + "/" + f)) << f << " was left";
  EXPECT_TRUE(Shortcuts().empty());
  for (const auto& [name, text] : kept) EXPECT_EQ(testsupport::ReadFile(InstallDir() + "/" + name), text) << name;
}

// The same version built again (signed with the line's certificate, say)
// replaces the installed one: one product, not two of one version, and the
// rebuild's programs on disk, not the old ones under the new entry.
TEST_F(Installer, ARebuildOfTheSameVersionReplacesIt) {
  const std::string rebuilt = Env("QUENTA_REBUILT_MSI");
  ASSERT_TRUE(fs::exists(rebuilt)) << rebuilt;
  const std::string first = Env("QUENTA_STAGE") + "/stage-x64-" + version + "/quenta.exe";
  const std::string second = Env("QUENTA_STAGE") + "/stage-x64-" + version + "-rebuilt/quenta.exe";
  auto digest = [](const std::string& path) {
    return testsupport::RunCommand("sha256sum " + Quote(path) + " | cut -c1-64").output;
  };
  ASSERT_NE(digest(first), digest(second)) << "the two builds are alike: the test would show nothing";
  ASSERT_EQ(Msiexec("/i", msi).status, 0);
  EXPECT_EQ(digest(InstallDir() + "/quenta.exe"), digest(first));
  const Run again = Msiexec("/i", rebuilt);
  ASSERT_EQ(again.status, 0) << again.log;
  EXPECT_EQ(InstalledProducts(), 1);
  EXPECT_TRUE(ProgramsThere(InstallDir()));
  EXPECT_EQ(digest(InstallDir() + "/quenta.exe"), digest(second)) << "the old programs were kept";
  EXPECT_EQ(Msiexec("/x", rebuilt).status, 0);
  EXPECT_EQ(InstalledProducts(), 0);
}

// A folder given at the first install is where every upgrade goes: that is
// where DevPath.ini is.
TEST_F(Installer, AnUpgradeKeepsTheFolderOfTheFirstInstall) {
  const std::string elsewhere = Env("WINEPREFIX") + "/drive_c/QuentaLine";
  fs::remove_all(elsewhere);
  ASSERT_EQ(Msiexec("/i", msi, "INSTALLDIR='C:\\QuentaLine'").status, 0);
  ASSERT_TRUE(ProgramsThere(elsewhere));
  testsupport::WriteFile(elsewhere + "/DevPath.ini", "[COUNTS]\r\nAT=1\r\n");
  const Run upgrade = Msiexec("/i", Env("QUENTA_LATER_MSI"));
  ASSERT_EQ(upgrade.status, 0) << upgrade.log;
  EXPECT_TRUE(ProgramsThere(elsewhere));
  EXPECT_FALSE(fs::exists(InstallDir() + "/quenta.exe")) << "the upgrade went back to Program Files";
  EXPECT_EQ(testsupport::ReadFile(elsewhere + "/DevPath.ini"), "[COUNTS]\r\nAT=1\r\n");
  // Apps and Features is told where it is (Wine's msiexec sets the
  // property but publishes InstallLocation empty: README table).
  EXPECT_NE(upgrade.log.find("ARPINSTALLLOCATION = C:\\QuentaLine\\"), std::string::npos);
  EXPECT_EQ(Msiexec("/x", Env("QUENTA_LATER_MSI")).status, 0);
  fs::remove_all(elsewhere);
}

// The usbflags values that keep a terminal's COM number: only when asked
// for, for the device named, in both forms Windows reads; kept by upgrades
// and uninstalls, cleared only when asked.
TEST_F(Installer, TheTerminalSerialSettingNamesTheDeviceAndStaysUntilCleared) {
  auto query = [](const std::string& key, const std::string& value) {
    return testsupport::RunCommand("wine reg query 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\usbflags" + key +
                                   "' /v " + value + " 2>/dev/null")
        .output;
  };
  auto set = [&] {
    const std::string documented = query("\\17824D000100", "IgnoreHWSerNum");
    const std::string older = query("", "IgnoreHWSerNum17824D00");
    return documented.find("REG_BINARY") != std::string::npos && documented.find("01") != std::string::npos &&
           older.find("REG_BINARY") != std::string::npos;
  };
  auto none = [&] {
    return query("\\17824D000100", "IgnoreHWSerNum").find("IgnoreHWSerNum") == std::string::npos &&
           query("", "IgnoreHWSerNum17824D00").find("IgnoreHWSerNum") == std::string::npos;
  };
  testsupport::RunCommand("wine '" + WinPath(Env("QUENTA_WIN_BIN") + "/quenta-pkg.exe") +
                          "' usbflags --clear >/dev/null 2>&1");
  ASSERT_EQ(Msiexec("/i", msi).status, 0);
  EXPECT_TRUE(none()) << "set without being asked";
  ASSERT_EQ(Msiexec("/x", msi).status, 0);

  // A value that names no device (the earlier packages' "1") is refused
  // and installs nothing.
  const Run refused = Msiexec("/i", msi, "IGNORE_TERMINAL_SERIALS=1");
  EXPECT_NE(refused.status, 0);
  EXPECT_FALSE(fs::exists(InstallDir() + "/quenta.exe"));
  EXPECT_TRUE(none());

  ASSERT_EQ(Msiexec("/i", msi, "IGNORE_TERMINAL_SERIALS=1782:4D00:0100").status, 0);
  EXPECT_TRUE(set()) << query("\\17824D000100", "IgnoreHWSerNum");
  const std::string later = Env("QUENTA_LATER_MSI");
  const Run upgrade = Msiexec("/i", later);
  ASSERT_EQ(upgrade.status, 0) << upgrade.log;
  EXPECT_TRUE(set()) << "the upgrade removed the setting";
  ASSERT_EQ(Msiexec("/x", later).status, 0);
  EXPECT_TRUE(set()) << "a plain uninstall removed the setting";
  ASSERT_EQ(Msiexec("/i", msi).status, 0);
  ASSERT_EQ(Msiexec("/x", msi, "CLEAR_TERMINAL_SERIALS=1").status, 0);
  EXPECT_TRUE(none()) << "asked to clear it, the uninstall left it";
}

// One station per PC: with the x64 package in, the x86 one is refused with
// a message that says what to do, and nothing of it is installed.
TEST_F(Installer, TheOtherTargetIsRefusedWhileOneIsIn) {
  ASSERT_EQ(Msiexec("/i", msi).status, 0);
  const std::string x86 = Env("QUENTA_DIST") + "/quenta-" + version + "-x86.msi";
  const Run refused = Msiexec("/i", x86);
  EXPECT_NE(refused.status, 0);
  // The condition's message is in the table (Package.TablesAsTheReadmeSays);
  // Wine's log of a silent install leaves it out.
  EXPECT_FALSE(fs::exists(Env("WINEPREFIX") + "/drive_c/Program Files (x86)/Quenta/quenta.exe"));
  EXPECT_EQ(InstalledProducts(), 1);
}

// An older package over a newer one is refused and changes nothing. (Wine's
// msiexec loses the UpgradeCode's registration of a product that upgraded
// another with the old one removed after InstallExecute, so this starts
// from a plain install of the newer one: README, "Written to Windows".)
TEST_F(Installer, AnOlderPackageIsRefused) {
  const std::string later = Env("QUENTA_LATER_MSI");
  ASSERT_EQ(Msiexec("/i", later).status, 0);
  const std::string steps = testsupport::ReadFile(InstallDir() + "/FIRST-STEPS.txt");
  EXPECT_NE(Msiexec("/i", msi).status, 0);
  EXPECT_EQ(testsupport::ReadFile(InstallDir() + "/FIRST-STEPS.txt"), steps);
  EXPECT_EQ(InstalledProducts(), 1);
  EXPECT_EQ(Msiexec("/x", later).status, 0);
}

TEST_F(Installer, BadInputFailsCleanlyAndChangesNothing) {
  // No package at the path, and a package cut short: a non-zero status and
  // a log that says why; nothing installed.
  Run r = Msiexec("/i", logDir.path() + "/missing.msi");
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(fs::exists(InstallDir() + "/quenta.exe"));
  const std::string cut = logDir.path() + "/cut.msi";
  const std::string whole = testsupport::ReadFile(msi);
  testsupport::WriteFile(cut, whole.substr(0, whole.size() / 3));
  r = Msiexec("/i", cut);
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(fs::exists(InstallDir() + "/quenta.exe"));
  EXPECT_TRUE(Shortcuts().empty());

  // A read-only DevPath.ini already in the folder: the package never writes
  // it, so it installs and leaves the file as it was.
  fs::create_directories(InstallDir());
  const std::string devPath = InstallDir() + "/DevPath.ini";
  testsupport::WriteFile(devPath, "[COUNTS]\r\nAT=1\r\n");
  ::chmod(devPath.c_str(), 0444);
  r = Msiexec("/i", msi);
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(testsupport::ReadFile(devPath), "[COUNTS]\r\nAT=1\r\n");
  struct stat st {};
  ::stat(devPath.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "the file's rights changed";
  ::chmod(devPath.c_str(), 0644);
}

TEST_F(Installer, TheX86PackageInstallsToo) {
  const std::string x86 = Env("QUENTA_DIST") + "/quenta-" + version + "-x86.msi";
  const Run install = Msiexec("/i", x86);
  ASSERT_EQ(install.status, 0) << install.log;
  const std::string dir = Env("WINEPREFIX") + "/drive_c/Program Files (x86)/Quenta";
  EXPECT_TRUE(ProgramsThere(dir));
  // The 32-bit programs cannot run here: they are the ones check-pe checked, stripped and signed.
  const std::string stage = Env("QUENTA_STAGE") + "/stage-x86-" + version;
  EXPECT_EQ(testsupport::ReadFile(dir + "/quenta.exe"), testsupport::ReadFile(stage + "/quenta.exe"));
  const auto pe = testsupport::RunCommand("i686-w64-mingw32-objdump -f " + Quote(dir + "/quenta.exe") + " 2>&1");
  EXPECT_NE(pe.output.find("pei-i386"), std::string::npos) << pe.output;
  EXPECT_EQ(Msiexec("/x", x86).status, 0);
  EXPECT_FALSE(fs::exists(dir + "/quenta.exe"));
}

// The package's own tables, as the README describes it: per machine, one
// upgrade code per target, the programs and nothing the station writes, no
// custom action.
TEST(Package, TablesAsTheReadmeSays) {
  if (Env("QUENTA_DIST").empty()) GTEST_SKIP() << "QUENTA_DIST is not set (./run windows sets it)";
  std::vector<int> builds;  // the File table's fourth version fields, as they change
  for (const char* arch : {"x86", "x64"}) {
    SCOPED_TRACE(arch);
    const std::string path = Env("QUENTA_DIST") + "/quenta-" + Env("QUENTA_VERSION") + "-" + arch + ".msi";
    auto table = [&](const char* name) {
      std::string out = testsupport::RunCommand("msiinfo export " + Quote(path) + " " + name + " 2>&1").output;
      out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
      return out;
    };
    const std::string property = table("Property");
    EXPECT_NE(property.find("ALLUSERS\t1\n"), std::string::npos) << property;
    EXPECT_NE(property.find("ProductVersion\t" + Env("QUENTA_VERSION") + "\n"), std::string::npos) << property;
    EXPECT_NE(property.find(std::string("UpgradeCode\t{") +
                            (std::string(arch) == "x64" ? "211019d0-e7bb-46d8-8f71-a89fc8890200"
                                                        : "dec390c4-3435-4327-9b23-9d6f1d3626f4")),
              std::string::npos)
        << property;
    EXPECT_NE(table("LaunchCondition").find("NOT WIX_DOWNGRADE_DETECTED"), std::string::npos);
    // What a silent push names on the command line reaches the installer's
    // service only as a secure property.
    const size_t secure = property.find("SecureCustomProperties\t");
    ASSERT_NE(secure, std::string::npos) << property;
    const std::string secureList = property.substr(secure, property.find('\n', secure) - secure);
    for (const char* name : {"WIX_UPGRADE_DETECTED", "WIX_DOWNGRADE_DETECTED", "OTHER_TARGET_DETECTED", "INSTALLDIR",
                             "IGNORE_TERMINAL_SERIALS", "CLEAR_TERMINAL_SERIALS"})
      EXPECT_NE(secureList.find(name), std::string::npos) << name << ": " << secureList;
    // The folder's own list, wherever INSTALLDIR is; a detection rule's value.
    EXPECT_NE(table("MsiLockPermissionsEx")
                  .find("ProgramFolderList\tINSTALLDIR\tCreateFolder\tO:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
                        "(A;OICI;0x1200a9;;;BU)"),
              std::string::npos)
        << table("MsiLockPermissionsEx");
    EXPECT_NE(table("CreateFolder").find("INSTALLDIR\tRememberFolder"), std::string::npos) << table("CreateFolder");
    EXPECT_NE(table("Registry").find("Software\\Quenta\tVersion\t[ProductVersion]"), std::string::npos)
        << table("Registry");
    const std::string files = table("File");
    for (const char* f : {"quenta.exe", "velbind.exe", "ZRUtil.dll", "Porvex.dll", "Hovlan.dll", "quenta-check.exe",
                          "quenta-report.exe", "quenta-pkg.exe", "FIRST-STEPS.txt", "THIRD-PARTY-NOTICES.txt"})
      EXPECT_NE(files.find(std::string("\t") + f + "\t"), std::string::npos) << f;
    // Every program and library versioned, as the upgrade's file rules need.
    for (const char* f : {"quenta.exe", "velbind.exe", "ZRUtil.dll", "Porvex.dll", "Hovlan.dll", "quenta-check.exe",
                          "quenta-report.exe", "quenta-pkg.exe"}) {
      const size_t at = files.find(std::string("\t") + f + "\t");
      ASSERT_NE(at, std::string::npos) << f;
      const std::string row = files.substr(at, files.find('\n', at) - at);
      // The fourth field is the package build's number, above the .0 of
      // the programs' own version resource.
      const size_t field = row.find("\t" + Env("QUENTA_VERSION") + ".");
      ASSERT_NE(field, std::string::npos) << row;
      const int build = std::atoi(row.c_str() + field + Env("QUENTA_VERSION").size() + 2);
      EXPECT_GE(build, 1) << row;
      // One build number for every package of one run.
      if (builds.empty() || builds.back() != build) builds.push_back(build);
    }
    EXPECT_EQ(files.find("DevPath"), std::string::npos) << "the package carries a DevPath.ini";
    const std::string removals = table("RemoveFile");
    EXPECT_EQ(removals.find("DevPath"), std::string::npos);
    EXPECT_EQ(removals.find("records"), std::string::npos);
    // Three custom actions: the folder Apps and Features shows (type 51),
    // and quenta-pkg setting or clearing the terminals' usbflags as asked
    // (type 18, deferred, not impersonated: 3090).
    const std::string actions = table("CustomAction");
    EXPECT_EQ(std::count(actions.begin(), actions.end(), '\n'), 6) << "a custom action: " << actions;
    EXPECT_NE(actions.find("SetArpInstallLocation\t2099\tARPINSTALLLOCATION\t[INSTALLDIR]"), std::string::npos)
        << actions;
    EXPECT_NE(actions.find("IgnoreTerminalSerials\t3090\tquenta_pkg.exe\tusbflags --ignore-serials "
                           "\"[IGNORE_TERMINAL_SERIALS]\""),
              std::string::npos)
        << actions;
    EXPECT_NE(actions.find("ClearTerminalSerials\t3090\tquenta_pkg.exe\tusbflags --clear"), std::string::npos)
        << actions;
    // Same version and newer in place, older refused, the other target refused.
    const std::string upgrade = table("Upgrade");
    const std::string next = [] {
      std::string v = Env("QUENTA_VERSION");
      const size_t dot = v.rfind('.');
      return v.substr(0, dot + 1) + std::to_string(std::atoi(v.c_str() + dot + 1) + 1);
    }();
    EXPECT_NE(upgrade.find("\t0.0.0\t" + next + "\t\t256\t\tWIX_UPGRADE_DETECTED"), std::string::npos) << upgrade;
    EXPECT_NE(upgrade.find("\t" + next + "\t\t\t258\t\tWIX_DOWNGRADE_DETECTED"), std::string::npos) << upgrade;
    EXPECT_NE(upgrade.find(std::string(arch) == "x64" ? "DEC390C4-3435-4327-9B23-9D6F1D3626F4}\t0.0.0\t\t\t258\t\tOTHER_TARGET_DETECTED"
                                                      : "211019D0-E7BB-46D8-8F71-A89FC8890200}\t0.0.0\t\t\t258\t\tOTHER_TARGET_DETECTED"),
              std::string::npos)
        << upgrade;
    EXPECT_NE(table("LaunchCondition").find("NOT OTHER_TARGET_DETECTED"), std::string::npos);
    // The old station goes only after the new one is in.
    const std::string sequence = table("InstallExecuteSequence");
    auto step = [&](const char* action) {
      const size_t at = sequence.find(std::string("\n") + action + "\t");
      return at == std::string::npos ? -1 : std::atoi(sequence.c_str() + sequence.find('\t', sequence.find('\t', at + 1) + 1) + 1);
    };
    EXPECT_GT(step("RemoveExistingProducts"), step("InstallExecute")) << sequence;
    EXPECT_GT(step("InstallExecute"), 0) << sequence;
    // Apps and Features gets the folder only when the property is set
    // before the product is registered.
    EXPECT_GT(step("SetArpInstallLocation"), step("CostFinalize")) << sequence;
    EXPECT_LT(step("SetArpInstallLocation"), step("RegisterProduct")) << sequence;
    EXPECT_GT(step("CostFinalize"), 0) << sequence;
    // quenta-pkg runs once its file is in, and before it goes.
    EXPECT_GT(step("IgnoreTerminalSerials"), step("InstallFiles")) << sequence;
    EXPECT_LT(step("ClearTerminalSerials"), step("RemoveFiles")) << sequence;
    EXPECT_GT(step("ClearTerminalSerials"), step("InstallInitialize")) << sequence;
    EXPECT_GT(step("RemoveFiles"), 0) << sequence;
    // 64-bit components in the x64 package (registry and folders of the
    // 64-bit view), none in the x86 one.
    const std::string components = table("Component");
    std::istringstream rows(components);
    std::string line;
    int counted = 0;
    for (int n = 0; std::getline(rows, line); ++n) {
      if (n < 3) continue;  // the table's three header lines
      std::vector<std::string> cells;
      std::istringstream cellsOf(line);
      for (std::string cell; std::getline(cellsOf, cell, '\t');) cells.push_back(cell);
      ASSERT_GE(cells.size(), 4u) << line;
      EXPECT_EQ((std::atoi(cells[3].c_str()) & 256) != 0, std::string(arch) == "x64") << line;
      ++counted;
    }
    EXPECT_GE(counted, 12) << components;
    EXPECT_NE(property.find("ARPPRODUCTICON\tquenta.ico"), std::string::npos);
    EXPECT_NE(property.find(std::string("ProductName\tQuenta download station (") + arch + ")"), std::string::npos);
    EXPECT_NE(table("AppSearch").find("INSTALLDIR\tRememberedFolder"), std::string::npos);
    // The SPDX document beside the package names every file it ships, by digest.
    const std::string spdx = testsupport::ReadFile(Env("QUENTA_DIST") + "/quenta-" + Env("QUENTA_VERSION") + "-" + arch + ".spdx.json");
    EXPECT_NE(spdx.find("\"spdxVersion\": \"SPDX-2.3\""), std::string::npos);
    EXPECT_NE(spdx.find("\"name\": \"mbedtls\""), std::string::npos);
    EXPECT_NE(spdx.find("\"licenseDeclared\": \"Apache-2.0\""), std::string::npos);
    // Every component with its supplier and a PURL a scanner matches
    // advisories by (a CPE where one exists).
    for (const char* component : {"quenta", "mbedtls", "gcc-runtime", "mingw-w64-runtime"}) {
      const size_t at = spdx.find(std::string("\"name\": \"") + component + "\"");
      ASSERT_NE(at, std::string::npos) << component;
      const std::string entry = spdx.substr(at, spdx.find("\n    {\"SPDXID\"", at) - at);
      EXPECT_NE(entry.find("\"supplier\": \"Organization: "), std::string::npos) << entry;
      EXPECT_NE(entry.find("\"referenceType\": \"purl\", \"referenceLocator\": \"pkg:"), std::string::npos) << entry;
    }
    EXPECT_NE(spdx.find("\"referenceLocator\": \"pkg:deb/debian/mbedtls@2."),
              std::string::npos)
        << spdx;
    EXPECT_NE(spdx.find("\"referenceLocator\": \"cpe:2.3:a:arm:mbed_tls:2."), std::string::npos) << spdx;
    const std::string stage = Env("QUENTA_STAGE") + "/stage-" + arch + "-" + Env("QUENTA_VERSION");
    const auto sum = testsupport::RunCommand("sha256sum " + Quote(stage + "/quenta.exe") + " | cut -d' ' -f1");
    const auto sha1 = testsupport::RunCommand("sha1sum " + Quote(stage + "/quenta.exe") + " | cut -d' ' -f1");
    EXPECT_NE(spdx.find("\"fileName\": \"./quenta.exe\", \"checksums\": [{\"algorithm\": \"SHA1\", \"checksumValue\": \"" +
                        sha1.output.substr(0, 40) + "\"}, {\"algorithm\": \"SHA256\", \"checksumValue\": \"" +
                        sum.output.substr(0, 64)),
              std::string::npos);
    // SPDX 2.3's required fields: a SHA-1 of every file, the package's
    // verification code, the tool and its version, and the text of every
    // licence not on the SPDX list.
    size_t shipped = 0;
    for (const auto& e : fs::directory_iterator(stage)) shipped += e.is_regular_file() ? 1 : 0;
    size_t sha1s = 0;
    for (size_t at = 0; (at = spdx.find("{\"algorithm\": \"SHA1\", \"checksumValue\": \"", at)) != std::string::npos; ++at)
      ++sha1s;
    EXPECT_EQ(sha1s, shipped) << "a file without its SHA-1";
    EXPECT_NE(spdx.find("\"packageVerificationCode\": {\"packageVerificationCodeValue\": \""), std::string::npos);
    EXPECT_NE(spdx.find("\"Tool: quenta-run-package-" + Env("QUENTA_VERSION") + "\""), std::string::npos);
    // The mingw-w64 runtime's licences, as Debian's copyright file names them.
    const size_t mingw = spdx.find("\"name\": \"mingw-w64-runtime\"");
    ASSERT_NE(mingw, std::string::npos);
    const size_t declared = spdx.find("\"licenseDeclared\": \"", mingw);
    const std::string expression = spdx.substr(declared + 20, spdx.find('"', declared + 20) - declared - 20);
    EXPECT_NE(expression.find("ZPL-2.1"), std::string::npos) << expression;
    for (size_t at = 0; (at = expression.find("LicenseRef-", at)) != std::string::npos; ++at) {
      const std::string ref = expression.substr(at, expression.find(' ', at) - at);
      EXPECT_NE(spdx.find("{\"licenseId\": \"" + ref + "\""), std::string::npos) << ref;
    }
    EXPECT_EQ(spdx.find("\"extractedText\": \"\""), std::string::npos) << "a licence without its text";
    // The packages' digests beside them, as pushed.
    const auto sums = testsupport::RunCommand("cd " + Quote(Env("QUENTA_DIST")) + " && sha256sum -c SHA256SUMS 2>&1");
    EXPECT_EQ(sums.status, 0) << sums.output;
    EXPECT_NE(sums.output.find(std::string("quenta-") + Env("QUENTA_VERSION") + "-" + arch + ".msi: OK"),
              std::string::npos)
        << sums.output;
    const std::string notices = testsupport::ReadFile(stage + "/THIRD-PARTY-NOTICES.txt");
    EXPECT_NE(notices.find(expression), std::string::npos) << "the notices name other licences than the SPDX document";
    EXPECT_NE(notices.find("Apache License"), std::string::npos);
    EXPECT_NE(notices.find("Mbed TLS 2."), std::string::npos);
  }
  EXPECT_EQ(builds.size(), 1u) << "the packages of one run carry different build numbers";
}

}  // namespace
