// The line engineer's tools and the launchers as a user runs them: what
// they refuse and why, relative folders, exit statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "pkgmaker.h"
#include "simroot.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using Outcome = testsupport::CommandResult;

// `command` through the shell, in folder `in` when given; its standard
// error goes with its output.
Outcome Shell(const std::string& command, const std::string& in = "") {
  return testsupport::RunCommand((in.empty() ? "" : "cd '" + in + "' && ") + command + " 2>&1");
}

std::string Bin(const std::string& program) { return testsupport::BinDir() + "/" + program; }

std::string Ini(const std::string& path, const char* key) {
  const std::string text = testsupport::ReadFile(path);
  const size_t at = text.find(std::string("\n") + key + "=");
  if (at == std::string::npos) return {};
  const size_t start = at + std::strlen(key) + 2;
  return text.substr(start, text.find_first_of("\r\n", start) - start);
}

TEST(PkgKeygen, KeepsAnExistingKeyUnlessToldAndThenBacksItUp) {
  testsupport::TempDir dir;
  const std::string ini = dir / "DevPath.ini";
  Outcome r = Shell(Bin("quenta-pkg") + " keygen --ini DevPath.ini", dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string first = testsupport::ReadFile(ini);
  testsupport::WriteFile(dir / "first.ini", first);
  const std::string oldN = Ini(ini, "RSA_N");
  ASSERT_EQ(oldN.size(), 512u);

  r = Shell(Bin("quenta-pkg") + " keygen --ini DevPath.ini", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("already holds a station key"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("--replace"), std::string::npos) << r.output;
  EXPECT_EQ(testsupport::ReadFile(ini), first) << "a refused keygen changed the file";

  r = Shell(Bin("quenta-pkg") + " keygen --ini DevPath.ini --replace", dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(Ini(ini, "RSA_N"), oldN);
  std::string backup;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("DevPath.ini.key-", 0) == 0) backup = e.path().string();
  ASSERT_FALSE(backup.empty()) << r.output;
  EXPECT_NE(r.output.find("old station key kept in " + fs::path(backup).filename().string()), std::string::npos) << r.output;
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* key : {"RSA_N", "RSA_E", "RSA_D", "RSA_P", "RSA_Q", "RSA_DP", "RSA_DQ", "RSA_QP"}) {
    EXPECT_FALSE(Ini(backup, key).empty()) << key;
    EXPECT_EQ(Ini(backup, key), Ini(dir / "first.ini", key)) << key;
  }
  EXPECT_EQ(r.output.find(oldN.substr(0, 16)), std::string::npos) << "key material printed";
}

// The key's file and the records folder: for the owner, or read by the
// station's group and written by the engineers' group; a name that does not
// exist or stands for every user changes nothing.
TEST(PkgProtect, KeyFileAndRecordsFolderForTheOwnerAndTheStationsGroups) {
  testsupport::TempDir dir;
  const std::string ini = dir / "DevPath.ini";
  Outcome r = Shell(Bin("quenta-pkg") + " keygen --ini DevPath.ini", dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "records").c_str(), &st), 0) << r.output;
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(testsupport::FileExists(dir / "DevPath.ini.journal")) << "saves in place keep no journal here";
  // What was set is read back and said.
  EXPECT_NE(r.output.find("read back: DevPath.ini: read by its owner and the administrators only"), std::string::npos)
      << r.output;

  struct Row {
    const char* options;
    int status;
    mode_t file;  // the file's mode afterwards
    mode_t records;
    const char* says;
  };
  const Row rows[] = {
      {"--group no-such-group-here", 1, 0600, 0700, "there is no group \"no-such-group-here\""},
      {"--group users", 1, 0600, 0700, "\"users\" stands for every user of this computer"},
      {"--group daemon", 0, 0640, 02770, "group daemon (reads)"},
      {"--engineers daemon", 0, 0660, 02770, "group daemon (reads and writes)"},
      {"--group daemon --engineers daemon", 0, 0660, 02770, "group daemon (reads and writes), group daemon (reads)"},
      {"--group daemon --engineers bin", 1, 0660, 02770, "a file here has one group"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options);
    r = Shell(Bin("quenta-pkg") + " protect --ini DevPath.ini " + row.options, dir.path());
    EXPECT_EQ(r.status, row.status) << r.output;
    EXPECT_NE(r.output.find(row.says), std::string::npos) << r.output;
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, row.file);
    if (row.file != 0600) {
      EXPECT_EQ(st.st_gid, 1u);  // daemon
    }
    if (row.status == 0) {
      EXPECT_NE(r.output.find("read back: DevPath.ini: read by the groups named and the administrators only"),
                std::string::npos)
          << r.output;
      EXPECT_NE(r.output.find("read back: records: read by the groups named"), std::string::npos) << r.output;
    }
    ASSERT_EQ(::stat((dir / "records").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.records);
  }

  // A records folder elsewhere, as [RECORDS] Folder names it.
  r = Shell(Bin("quenta-pkg") + " protect --ini DevPath.ini --group daemon --records " + (dir / "elsewhere/records"),
            dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(::stat((dir / "elsewhere/records").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);

  // The station's TLS key for shipping records gets the key's rights too:
  // beside the file by its default name, or where [RECORDS] ShipKey says.
  for (const char* named : {"", "tls/st-07.key"}) {
    SCOPED_TRACE(named);
    const std::string key = *named ? dir / named : dir / "station.key";
    testsupport::MakeDirs(dir / "tls");
    testsupport::WriteFile(key, "-----BEGIN PRIVATE KEY-----\n");
    ::chmod(key.c_str(), 0644);
    if (*named) {
      ASSERT_EQ(Shell(Bin("quenta-pkg") + " set --ini DevPath.ini RECORDS ShipKey " + named, dir.path()).status, 0);
    }
    r = Shell(Bin("quenta-pkg") + " protect --ini DevPath.ini --group daemon", dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(r.output.find("read back: " + key + ": read by the groups named"), std::string::npos) << r.output;
  }

  r = Shell(Bin("quenta-pkg") + " protect --ini absent.ini", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("there is no absent.ini to protect"), std::string::npos) << r.output;
}

// A deployment script sets the line's settings on each PC: what the station
// takes is written through the binding tool's writer, anything else is
// refused with why and the file is left as it was.
TEST(PkgSet, SetsWhatTheStationTakesAndRefusesTheRest) {
  testsupport::TempDir dir;
  ASSERT_EQ(Shell(Bin("quenta-pkg") + " keygen --ini DevPath.ini", dir.path()).status, 0);
  const std::string ini = dir / "DevPath.ini";
  struct Row {
    const char* args;
    int status;
    const char* says;    // a piece of the output
    const char* key;     // the key whose line is checked afterwards ("" none)
    const char* stored;  // its value afterwards
  };
  const Row rows[] = {
      {"RECORDS Station 'Line 2 station 7'", 0, "[RECORDS] Station=Line 2 station 7", "Station", "Line 2 station 7"},
      {"records station 'Line 2 station 8'", 0, "[RECORDS] Station=Line 2 station 8", "Station", "Line 2 station 8"},
      {"RECORDS Ship relp://collector.line:2514", 0, "Ship=relp://collector.line:2514", "Ship",
       "relp://collector.line:2514"},
      {"RECORDS Ship ''", 0, "[RECORDS] Ship=", "Ship", ""},
      {"RECORDS Ship relps://collector.line:2514", 0, "Ship=relps://collector.line:2514", "Ship",
       "relps://collector.line:2514"},
      {"RECORDS Ship relp://collector.line", 1, "port", "Ship", "relps://collector.line:2514"},
      {"RECORDS ShipKey 'D:\\Quenta\\tls\\st-07.key'", 0, "ShipKey=D:\\Quenta\\tls\\st-07.key", "ShipKey",
       "D:\\Quenta\\tls\\st-07.key"},
      {"RECORDS Required yes", 0, "Required=yes", "Required", "yes"},
      {"RECORDS Required maybe", 1, "is not 1, yes or true", "Required", "yes"},
      {"SLOTS SuspectAfter 4", 0, "SuspectAfter=4", "SuspectAfter", "4"},
      {"SLOTS SuspectAfter 1", 1, "is not 0 (never) or 2 to 100", "SuspectAfter", "4"},
      {"SLOTS SuspectAfter 3x", 1, "is not 0 (never) or 2 to 100", "SuspectAfter", "4"},
      {"DATABASE URLZel-0 http://pkg.line/fw/group0.pkg", 0, "URLZel-0=http", "URLZel-0", "http://pkg.line/fw/group0.pkg"},
      {"DATABASE URLZel-5 http://pkg.line/fw/group5.pkg", 1, "is no setting a script sets", "", ""},
      {"DATABASE URLZel-1 ftp://pkg.line/fw.pkg", 1, "is not an http:// or https:// address", "URLZel-1", ""},
      {"DATABASE KEYHASH-2 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0, "KEYHASH-2=", "KEYHASH-2", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"DATABASE KEYHASH-2 abc", 1, "is not 64 hexadecimal digits", "KEYHASH-2",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"COS MD5-0 1efe460f3d845c6372c6ead4476873e5", 0, "MD5-0=", "MD5-0", "1efe460f3d845c6372c6ead4476873e5"},
      {"COS SHA256-1 D7A8FBB307D7809469CA9ABCB0082E4F8D5651E46D3CDB762D02D0BF37C9E592", 0, "SHA256-1=", "SHA256-1",
       "D7A8FBB307D7809469CA9ABCB0082E4F8D5651E46D3CDB762D02D0BF37C9E592"},
      {"COS SHA256-1 1efe460f3d845c6372c6ead4476873e5", 1, "is not 64 hexadecimal digits", "SHA256-1",
       "D7A8FBB307D7809469CA9ABCB0082E4F8D5651E46D3CDB762D02D0BF37C9E592"},
      {"PACKAGE ReleaseKey 'release-2027.pem; "
       "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEBJNT7rSTJTATzyvf7Ch/qH8uO9X3WceW8uu+6Pi/QGzbOG7aBtCI006ro2RNLA9z/Gkv/"
       "SvgccyO1o04LfiuHw=='",
       0, "ReleaseKey=release-2027.pem; MFkw", "ReleaseKey",
       "release-2027.pem; MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEBJNT7rSTJTATzyvf7Ch/qH8uO9X3WceW8uu+6Pi/"
       "QGzbOG7aBtCI006ro2RNLA9z/Gkv/SvgccyO1o04LfiuHw=="},
      {"package releasekey 'MFkwEwYHKoZIzj0CAQ'", 1, "cannot be used", "ReleaseKey",
       "release-2027.pem; MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEBJNT7rSTJTATzyvf7Ch/qH8uO9X3WceW8uu+6Pi/"
       "QGzbOG7aBtCI006ro2RNLA9z/Gkv/SvgccyO1o04LfiuHw=="},
      {"COS NAME-0 'TK21-A v1.2.0'", 0, "NAME-0=TK21-A v1.2.0", "NAME-0", "TK21-A v1.2.0"},
      // A line break would add a line of its own to the file.
      {"COS NAME-0 $'TK21\nRSA_D=00'", 1, "control character", "NAME-0", "TK21-A v1.2.0"},
      {"DATABASE RSA_D 00", 1, "only \"quenta-pkg keygen\" makes", "", ""},
      // Where the key lives goes with the key: move-key and keygen --into set it.
      {"DATABASE Key cng:foo/bar", 1, "quenta-pkg move-key", "Key", ""},
      {"DATABASE Key ''", 1, "quenta-pkg move-key", "Key", ""},
      {"database key pkcs11:object=station", 1, "quenta-pkg move-key", "Key", ""},
      {"BINDINGAT 0 COM7", 1, "the binding tool", "", ""},
      {"PANEL Colour red", 1, "is no setting a script sets", "", ""},
      {"STATION Language zh-CN", 0, "[STATION] Language=zh-CN", "Language", "zh-CN"},
      {"STATION Language klingon", 1, "is neither en nor zh-CN", "Language", "zh-CN"},
      {"station language en", 0, "[STATION] Language=en", "Language", "en"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const std::string before = testsupport::ReadFile(ini);
    const Outcome r = Shell(Bin("quenta-pkg") + " set --ini DevPath.ini " + row.args, dir.path());
    EXPECT_EQ(r.status, row.status) << r.output;
    EXPECT_NE(r.output.find(row.says), std::string::npos) << r.output;
    if (*row.key) {
      EXPECT_EQ(Ini(ini, row.key), row.stored);
    }
    if (row.status != 0) {
      EXPECT_EQ(testsupport::ReadFile(ini), before) << "a refused value changed the file";
    }
  }
  // The key is untouched by every setting written.
  EXPECT_EQ(Ini(ini, "RSA_D").size(), 512u);
  // Never a file made anew: it would lack the key and its rights.
  const Outcome r = Shell(Bin("quenta-pkg") + " set --ini absent.ini RECORDS Station x", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(testsupport::FileExists(dir / "absent.ini"));
  EXPECT_EQ(Shell(Bin("quenta-pkg") + " set --ini DevPath.ini RECORDS Station", dir.path()).status, 2);
}

// A path that names no regular file is neither read nor replaced: a FIFO
// would hold the reader for ever, a device would become a file (as root,
// /dev/null did).
TEST(PkgSet, RefusesWhatIsNoRegularFile) {
  testsupport::TempDir dir;
  const std::string fifo = dir / "DevPath.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const auto started = std::chrono::steady_clock::now();
    const Outcome r = Shell("timeout 20 " + Bin("quenta-pkg") + " set --ini '" + path + "' RECORDS Station x", dir.path());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("is not a regular file"), std::string::npos) << r.output;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << "it waited on the pipe";
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "replaced by a regular file";
  }
}

// A name that cannot be given the key stops keygen before a key exists: no
// key is left behind with the folder's rights.
TEST(PkgKeygen, AWrongGroupMakesNoKey) {
  testsupport::TempDir dir;
  for (const char* options : {"--group no-such-group-here", "--engineers users"}) {
    const Outcome r = Shell(Bin("quenta-pkg") + " keygen --ini DevPath.ini " + options, dir.path());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("no key was made"), std::string::npos) << r.output;
    EXPECT_FALSE(testsupport::FileExists(dir / "DevPath.ini")) << options;
  }
  const Outcome r = Shell(Bin("quenta-pkg") + " keygen --ini DevPath.ini --group daemon", dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "DevPath.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// An existing DevPath.ini every user reads never takes a key as it is: it
// is protected first, or the key is refused.
TEST(PkgKeygen, AFileEveryUserReadsIsProtectedBeforeTheKey) {
  testsupport::TempDir dir;
  const std::string ini = dir / "DevPath.ini";
  const std::string bindings = "[COUNTS]\nAT=1\n[BINDINGAT]\n0=COM7\n";
  testsupport::WriteFile(ini, bindings);
  ASSERT_EQ(::chmod(ini.c_str(), 0644), 0);
  Outcome r = Shell(Bin("quenta-pkg") + " keygen --ini DevPath.ini", dir.path());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("can be read by every user"), std::string::npos) << r.output;
  EXPECT_EQ(testsupport::ReadFile(ini), bindings) << "a key went into a file every user reads";
  r = Shell(Bin("quenta-pkg") + " keygen --ini DevPath.ini --group daemon", dir.path());
  ASSERT_EQ(r.status, 0) << r.output;
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Ini(ini, "RSA_D").size(), 512u);
  EXPECT_EQ(Ini(ini, "0"), "COM7") << "the bindings were lost";
}

TEST(PkgBuild, RefusesWhatTheStationWouldRefuse) {
  testsupport::TempDir dir;
  ASSERT_EQ(Shell(Bin("quenta-pkg") + " keygen --ini DevPath.ini", dir.path()).status, 0);
  struct Case {
    const char* name;
    size_t payload;
    int status;
    const char* says;
  } cases[] = {
      {"no_body", 1000, 1, "has no body and the station refuses it; the payload needs at least 65408 bytes"},
      {"one_short", 65407, 1, "has no body"},
      {"just_enough", 65408, 0, "image 65536 bytes"},
      {"too_large", 524288, 1, "more than the 524288 a station accepts"},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(dir / "payload.bin", std::string(c.payload, 'x'));
    const std::string out = std::string(c.name) + ".pkg";
    const Outcome r = Shell(Bin("quenta-pkg") + " build --ini DevPath.ini --payload payload.bin --out " + out, dir.path());
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << "\n" << r.output;
    EXPECT_EQ(testsupport::FileExists(dir / out), c.status == 0) << c.name;
  }
}

// Each argument error names what is wrong.
TEST(ArgumentErrors, SayWhatIsWrong) {
  struct Case {
    std::string command, says;
  } cases[] = {
      {"quenta-sim --root", "quenta-sim: --root needs a folder"},
      {"quenta-sim --headless", "quenta-sim: --root DIR or --folder DIR is required"},
      {"velbind-sim --folder", "velbind-sim: --folder needs a folder"},
      {"quenta-core --root x --headless", "quenta-core: unknown argument '--headless'"},
      {"quenta-sim --rooot x", "quenta-sim: unknown argument '--rooot'"},
      {"velbind-sim --root", "velbind-sim: --root needs a folder"},
      {"quenta-core --folder", "quenta-core: --folder needs a folder"},
      {"quenta-check --folder", "quenta-check: --folder needs a folder"},
      {"quenta-termsim --root", "quenta-termsim: --root needs a value"},
      {"quenta-termsim --com COM5", "quenta-termsim: --com takes a port number"},
      {"quenta-termsim --timeout soon", "quenta-termsim: --timeout takes a number of seconds"},
      {"quenta-pkg build --ini", "quenta-pkg: --ini needs a value"},
      {"quenta-pkg build --replace", "quenta-pkg: unknown argument '--replace' for build"},
      {"quenta-pkg keygen", "quenta-pkg: keygen needs --ini FILE"},
      {"quenta-demo --fast", "quenta-demo: unknown argument '--fast'"},
      {"quenta-demo --worn-slot 11", "quenta-demo: --worn-slot takes a slot of 1 to 10"},
      {"quenta-termsim --serial 'A 1'", "quenta-termsim: --serial takes 1 to 126 printable characters"},
      {"quenta-termsim --fault bogus@goto", "quenta-termsim: "},
      {"quenta-pkg", "quenta-pkg: a command is needed"},
      {"quenta-pkg --bogus", "quenta-pkg: unknown argument '--bogus'"},
      {"quenta-pkg frobnicate", "quenta-pkg: unknown command frobnicate"},
      {"quenta-report --slot 11", "quenta-report: --slot \"11\" is not 0 to 10"},
      {"quenta-report --since", "quenta-report: --since needs a value"},
      {"quenta-report --gap 0 records", "quenta-report: --gap \"0\" is not 1 to 1440 minutes"},
      {"quenta-report --bogus", "quenta-report: unknown argument '--bogus'"},
  };
  for (const Case& c : cases) {
    const Outcome r = Shell(Bin(c.command));
    EXPECT_EQ(r.status, 2) << c.command << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.command << "\n" << r.output;
  }
}

// The demo with a worn port: the slot is marked after three units failed
// there, and cleared by the shift's terminal once the port is mended.
TEST(Demo, AWornSlotIsMarkedAndCleared) {
  const Outcome r = Shell(Bin("quenta-demo --headless --worn-slot 7"));
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* piece : {"Station: Seven: 3 terminals in a row failed here (", "Slot 7 is marked suspect at its label.",
                            "Station: Seven: 3 terminals in a row were flashed here; the slot is no longer suspect.",
                            "10 of 10 terminals received their firmware."})
    EXPECT_NE(r.output.find(piece), std::string::npos) << piece << "\n" << r.output;
}

// ./run demo --language zh-CN: the ten flashed by a station speaking
// Chinese, every text it showed translated.
TEST(Demo, FlashesTenWithTheChineseWindow) {
  const Outcome r = Shell(Bin("quenta-demo --headless --language zh-CN"));
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* piece : {"[STATION] Language=zh-CN", "10 of 10 terminals received their firmware."})
    EXPECT_NE(r.output.find(piece), std::string::npos) << piece << "\n" << r.output;
  EXPECT_EQ(r.output.find("without its translation"), std::string::npos) << r.output;
}

// The demo with the station key in a token: moved there first, every
// terminal flashed through it.
TEST(Demo, FlashesWithTheKeyInAToken) {
  if (!std::filesystem::exists("/usr/lib/softhsm/libsofthsm2.so"))
    GTEST_SKIP() << "softhsm2 is not installed (./run installs it)";
  const Outcome r = Shell(Bin("quenta-demo --headless --token"));
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* piece : {"Moving the station key into a SoftHSM2 token", "DevPath.ini keeps the key's public half",
                            "10 of 10 terminals received their firmware."})
    EXPECT_NE(r.output.find(piece), std::string::npos) << piece << "\n" << r.output;
}

// The demo of released firmware only: both groups signed by the release
// key, ten terminals flashed, a package signed by another key refused at
// the slot before any firmware reaches the terminal.
TEST(Demo, FlashesReleasedFirmwareOnly) {
  const Outcome r = Shell(Bin("quenta-demo --headless --signed"));
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* piece : {"quenta-pkg release-key --key release.key", "[PACKAGE] ReleaseKey=release.pem",
                            "10 of 10 terminals received their firmware.", ": signed by the release key ",
                            "which is not a release key of this station",
                            "Slot 1 refused it (red: \"Firmware is not signed for release!\")",
                            "  signature    1 "})
    EXPECT_NE(r.output.find(piece), std::string::npos) << piece << "\n" << r.output;
}

// Asked for help, every program says what it does and does nothing else:
// the station in particular opens no window and claims no port.
TEST(Help, EveryProgramAnswersAndEnds) {
  for (const char* program : {"quenta", "quenta-sim", "velbind-sim", "quenta-core", "quenta-check", "quenta-report",
                              "quenta-termsim", "quenta-pkg", "quenta-demo"}) {
    const Outcome r = Shell(Bin(std::string(program) + " --help"));
    EXPECT_EQ(r.status, 0) << program << "\n" << r.output;
    EXPECT_EQ(r.output.rfind("usage:", 0), 0u) << program << "\n" << r.output;
    EXPECT_NE(r.output.find(" " + std::string(program) + (std::string(program) == "quenta" ? "\n" : " ")), std::string::npos)
        << program << "\n" << r.output;
  }
}

// The console programs a line PC has say their version, for IT's inventory.
TEST(Help, TheConsoleProgramsSayTheirVersion) {
  for (const char* program : {"quenta-check", "quenta-report", "quenta-pkg", "quenta-core"}) {
    const Outcome r = Shell(Bin(std::string(program) + " --version"));
    EXPECT_EQ(r.status, 0) << program << "\n" << r.output;
    EXPECT_EQ(r.output, std::string(program) + " " QUENTA_VERSION "\n");
  }
}

// A simulated root named relative to where the program starts.
class RelativeRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    simroot::SimRoot(m_dir / "root").Prepare();
    testsupport::MakeDirs(m_dir / "root/station");
    testsupport::LinkHelperLibrary(m_dir / "root/station");
  }
  testsupport::TempDir m_dir;
};

TEST_F(RelativeRoot, TheStationBindsItsLibrary) {
  // Input ends at once: the station starts, then closes as for a signal.
  const Outcome r = Shell("timeout -s TERM 5 " + Bin("quenta-sim") + " --root root --headless </dev/null", m_dir.path());
  EXPECT_NE(r.output.find("reset 10"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Load Util Dll failed"), std::string::npos) << r.output;
}

// The launchers' input protocol: a line "close", the input's end and SIGTERM
// each close the program as its Close button would (status 0).
TEST_F(RelativeRoot, EveryLauncherClosesAsItsProtocolSays) {
  struct Case {
    std::string how, before, after;
  } cases[] = {
      {"a close line", "printf 'close\\n' | ", ""},
      {"the input's end", "", " </dev/null"},
      {"SIGTERM", "timeout --preserve-status -s TERM 2 ", " < <(sleep 30 2>/dev/null)"},
  };
  std::error_code ec;
  std::filesystem::create_symlink(testsupport::BinDir() + "/libPorvex.so", m_dir / "root/station/libPorvex.so", ec);
  for (const std::string program : {"quenta-sim --headless --root root", "quenta-core --root root",
                                     "velbind-sim --headless --folder root/station --root root"}) {
    for (const Case& c : cases) {
      const std::string command = c.before + testsupport::BinDir() + "/" + program + c.after;
      const Outcome r = Shell(std::string("timeout 20 bash -c \"") + command + "\"", m_dir.path());
      EXPECT_EQ(r.status, program.rfind("velbind", 0) == 0 ? 1 : 0) << program << ", " << c.how << ": " << r.output;
      EXPECT_EQ(r.output.find("ailed"), std::string::npos) << program << ", " << c.how << ": " << r.output;
    }
  }
}

TEST_F(RelativeRoot, TheTerminalSimulatorsLinksResolve) {
  // The terminal unplugs at its end: its links are looked at while it lives.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::chdir(m_dir.path().c_str());
    ::execl(Bin("quenta-termsim").c_str(), "quenta-termsim", "--root", "root", "--location", "1-4", "--com", "7", "--timeout", "3",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool resolved = false;
  for (int i = 0; i < 50 && !resolved; ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m_dir / "root/sys/class/tty", ec))
      resolved = resolved || fs::exists(fs::canonical(e.path() / "device", ec) / "bInterfaceNumber", ec);
    if (!resolved) ::usleep(100000);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(resolved) << "the tty's device link does not resolve";
}

}  // namespace
