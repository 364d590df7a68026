// The Windows programs' dialog templates against what Windows registers: each
// control class a template names must be a system class, or a class of the
// common controls the program registers, or a class of a DLL the program
// loads. The table is Microsoft's documentation, not what Wine does (Wine's
// Msftedit.dll also registers RichEdit20W; Windows' does not, and the dialog
// is then never made).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A source's code without its comments (each kept as its line ends), so that
// a rule is met by code, never by what a comment says. Strings, characters
// and raw strings are kept whole: "http://" is no comment.
std::string Code(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? text.size() : end + 2;
      for (; i < stop; ++i) out += text[i] == '\n' ? '\n' : ' ';
    } else if (c == 'R' && i + 1 < text.size() && text[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
      const size_t open = text.find('(', i + 2);
      const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      const size_t end = open == std::string::npos ? std::string::npos : text.find(close, open);
      const size_t stop = end == std::string::npos ? text.size() : end + close.size();
      out.append(text, i, stop - i);
      i = stop;
    } else if (c == '"' || c == '\'') {
      out += text[i++];
      while (i < text.size() && text[i] != c && text[i] != '\n') {
        if (text[i] == '\\' && i + 1 < text.size()) out += text[i++];
        out += text[i++];
      }
      if (i < text.size()) out += text[i++];
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string Source(const std::string& relative) {
  std::ifstream in(std::string(QUENTA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return Code(text.str());
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Where a class comes from. Class names are not case-sensitive.
struct Provider {
  enum Kind { kSystem, kCommonControls, kDll } kind;
  std::string what;  // the ICC_ flag, or the DLL
};

const std::map<std::string, Provider>& Providers() {
  static const std::map<std::string, Provider> table = {
      // System classes (user32): "About Window Classes", system classes.
      {"BUTTON", {Provider::kSystem, ""}},
      {"COMBOBOX", {Provider::kSystem, ""}},
      {"EDIT", {Provider::kSystem, ""}},
      {"LISTBOX", {Provider::kSystem, ""}},
      {"SCROLLBAR", {Provider::kSystem, ""}},
      {"STATIC", {Provider::kSystem, ""}},
      // Common controls, registered by InitCommonControlsEx with the flag.
      {"MSCTLS_PROGRESS32", {Provider::kCommonControls, "ICC_PROGRESS_CLASS"}},
      {"SYSLISTVIEW32", {Provider::kCommonControls, "ICC_LISTVIEW_CLASSES"}},
      {"SYSTREEVIEW32", {Provider::kCommonControls, "ICC_TREEVIEW_CLASSES"}},
      {"MSCTLS_TRACKBAR32", {Provider::kCommonControls, "ICC_BAR_CLASSES"}},
      {"MSCTLS_UPDOWN32", {Provider::kCommonControls, "ICC_UPDOWN_CLASS"}},
      {"SYSTABCONTROL32", {Provider::kCommonControls, "ICC_TAB_CLASSES"}},
      // Rich edit: "About Rich Edit Controls", versions and their DLLs.
      {"RICHEDIT50W", {Provider::kDll, "Msftedit.dll"}},
      {"RICHEDIT20W", {Provider::kDll, "Riched20.dll"}},
      {"RICHEDIT20A", {Provider::kDll, "Riched20.dll"}},
      {"RICHEDIT", {Provider::kDll, "Riched32.dll"}},
  };
  return table;
}

// The class of every control of every template in an .rc file.
std::vector<std::string> ControlClasses(const std::string& rc) {
  static const std::map<std::string, std::string> kStatements = {
      {"LTEXT", "STATIC"},          {"RTEXT", "STATIC"},          {"CTEXT", "STATIC"},
      {"ICON", "STATIC"},           {"PUSHBUTTON", "BUTTON"},     {"DEFPUSHBUTTON", "BUTTON"},
      {"GROUPBOX", "BUTTON"},       {"CHECKBOX", "BUTTON"},       {"AUTOCHECKBOX", "BUTTON"},
      {"RADIOBUTTON", "BUTTON"},    {"AUTORADIOBUTTON", "BUTTON"}, {"STATE3", "BUTTON"},
      {"AUTO3STATE", "BUTTON"},     {"EDITTEXT", "EDIT"},         {"COMBOBOX", "COMBOBOX"},
      {"LISTBOX", "LISTBOX"},       {"SCROLLBAR", "SCROLLBAR"},
  };
  std::vector<std::string> classes;
  std::istringstream lines(rc);
  std::string line;
  bool inDialog = false;
  static const std::regex control(R"re(^\s*CONTROL\s+("(?:[^"]|"")*"|\d+|\w+)\s*,\s*[^,]+,\s*"([^"]+)")re");
  while (std::getline(lines, line)) {
    if (std::regex_search(line, std::regex(R"(\bDIALOGEX?\b)"))) inDialog = true;
    if (!inDialog) continue;
    std::smatch m;
    if (std::regex_search(line, m, control)) {
      classes.push_back(Upper(m[2]));
      continue;
    }
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "END" && line.find_first_not_of(" \t\r") == 0) inDialog = false;
    if (auto it = kStatements.find(first); it != kStatements.end()) classes.push_back(it->second);
  }
  return classes;
}

struct Program {
  const char* name;
  const char* rc;
  const char* main;  // the source that starts it
};

const Program kPrograms[] = {
    {"quenta", "quenta/win32/quenta.rc", "quenta/win32/main_win32.cpp"},
    {"quenta-sim", "quenta/win32/quenta.rc", "quenta/win32/quenta_sim_main_win32.cpp"},
    {"velbind", "velbind/win32/velbind.rc", "velbind/win32/main_win32.cpp"},
    {"velbind-sim", "velbind/win32/velbind.rc", "velbind/win32/velbind_sim_main_win32.cpp"},
};

class TemplateClasses : public ::testing::TestWithParam<Program> {};

TEST_P(TemplateClasses, AreRegisteredBeforeTheWindowIsMade) {
  const Program& p = GetParam();
  const std::string rc = Source(p.rc), main = Source(p.main);
  const std::string start = Source("platform/win32/dialog_support_win32.cpp");
  ASSERT_FALSE(rc.empty() || main.empty() || start.empty());
  const std::vector<std::string> classes = ControlClasses(rc);
  ASSERT_FALSE(classes.empty()) << "no control found in " << p.rc;

  // What the program's start does: PrepareProgram(title, richEdit).
  std::smatch m;
  ASSERT_TRUE(std::regex_search(main, m, std::regex(R"(PrepareProgram\([^,]+,\s*(true|false)\))")))
      << p.main << " does not start with PrepareProgram";
  const bool loadsRichEdit = m[1] == "true";
  ASSERT_TRUE(std::regex_search(start, m, std::regex(R"(INITCOMMONCONTROLSEX controls\{[^}]*\})")));
  const std::string iccFlags = m[0];
  ASSERT_TRUE(std::regex_search(start, m, std::regex(R"re(LoadLibraryExW\(L"([^"]+)", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32\))re")));
  const std::string richEditDll = m[1];

  for (const std::string& cls : classes) {
    auto it = Providers().find(cls);
    ASSERT_NE(it, Providers().end()) << p.rc << ": class " << cls << " is in no table of Windows' classes";
    const Provider& provider = it->second;
    switch (provider.kind) {
      case Provider::kSystem:
        break;
      case Provider::kCommonControls:
        EXPECT_NE(iccFlags.find(provider.what), std::string::npos)
            << p.name << ": " << cls << " needs InitCommonControlsEx with " << provider.what;
        break;
      case Provider::kDll:
        EXPECT_TRUE(loadsRichEdit) << p.name << ": " << cls << " needs " << provider.what << ", which it never loads";
        EXPECT_EQ(Upper(richEditDll), Upper(provider.what))
            << p.name << ": " << cls << " is registered by " << provider.what << ", but the program loads " << richEditDll;
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, TemplateClasses, ::testing::ValuesIn(kPrograms), [](const auto& p) {
  std::string name = p.param.name;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
});

// Rules over the Windows sources that no run under Wine can check.
struct SourceRule {
  const char* name;
  const char* pattern;  // must not appear
  const char* why;
};

const SourceRule kRules[] = {
    {"ansi_error_texts", R"(FormatMessageA\s*\()",
     "system texts come in the ANSI code page; the programs' texts are UTF-8: use FormatMessageW"},
    {"plain_library_search", R"(LoadLibrary[AW]\s*\(|LOAD_WITH_ALTERED_SEARCH_PATH)",
     "the program folder is writable: load system DLLs from the system folder, ours by full path"},
    {"dll_directory", R"(SetDllDirectory)", "SetDefaultDllDirectories decides the search"},
    {"timer_resolution", R"(timeBeginPeriod)", "Windows may ignore it: wait on the device"},
    {"session_mutex", R"(Local\\\\)", "a station or writer of another session would not see it: Global names"},
    {"proxy_auto_detection", R"(INTERNET_OPEN_TYPE_PRECONFIG\s*,)",
     "WPAD's search on a closed line network can outlast the silence bound: PRECONFIG_WITH_NO_AUTOPROXY"},
    {"append_only_handle", R"(CreateFile[AW]?\s*\([^;]*FILE_APPEND_DATA)",
     "FlushFileBuffers is documented to need GENERIC_WRITE: a record would seem unwritten; append under a lock"},
};

const char* const kWindowsSources[] = {
    "platform/win32/dialog_support_win32.cpp", "platform/win32/http_wininet.cpp", "platform/win32/library_win32.cpp",
    "platform/win32/port_source_win32.cpp",    "platform/win32/serial_win32.cpp", "platform/win32/system_win32.cpp",
    "platform/win32/usb_monitor_win32.cpp",    "libs/ini/machine_mutex_win32.h",
    "platform/win32/file_access_win32.cpp",   "platform/win32/tcp_win32.cpp",
    "libs/ini/ini_file_win32.cpp",             "libs/zrutil/zrutil_win32.cpp",   "libs/porvex/porvex_win32.cpp",
    "libs/hovlan/hovlan_win32.cpp",            "quenta/win32/main_win32.cpp",    "quenta/win32/quentadlg_win32.cpp",
    "quenta/win32/quenta_sim_main_win32.cpp",  "quenta/win32/logpane_win32.cpp", "quenta/win32/textprogressctrl_win32.cpp",
    "velbind/win32/main_win32.cpp",            "velbind/win32/velbinddlg_win32.cpp",
    "velbind/win32/velbind_sim_main_win32.cpp", "platform/win32/key_store_win32.cpp", "platform/win32/system_dll_win32.h",
    "platform/win32/close_signal_win32.cpp",
};

TEST(WindowsSources, KeepToWhatWindowsDocuments) {
  for (const char* file : kWindowsSources) {
    const std::string text = Source(file);
    ASSERT_FALSE(text.empty()) << file;
    for (const SourceRule& rule : kRules)
      EXPECT_FALSE(std::regex_search(text, std::regex(rule.pattern))) << file << ": " << rule.name << ": " << rule.why;
  }
}

// Under MinGW a thread_local with a destructor is freed in the wrong order
// when a thread ends (the thread's storage first, then the destructor runs
// on it): the station crashed as its shipping thread ended. Code that runs
// on the station's threads keeps per-thread data trivially destructible.
TEST(WindowsSources, NoThreadLocalWithADestructor) {
  namespace fs = std::filesystem;
  static const std::regex threadLocal(R"(thread_local\s+(const\s+)?([A-Za-z_:<>, ]+?)\s+\w+\s*[\[;={(])");
  static const std::regex trivial(R"(^(char|bool|int|unsigned|long|short|uint\d+_t|int\d+_t|size_t|double|float)$)");
  for (const char* folder : {"quenta", "platform", "libs", "shared", "velbind"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(QUENTA_SOURCE_DIR) / folder)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string path = e.path().generic_string();
      if (path.find("/linux/") != std::string::npos || path.find("/posix/") != std::string::npos ||
          path.find("_posix.") != std::string::npos || path.find("_linux.") != std::string::npos)
        continue;  // never built for Windows
      const std::string text = Source(fs::relative(e.path(), QUENTA_SOURCE_DIR).string().c_str());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), threadLocal); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(std::regex_match((*it)[2].str(), trivial)) << e.path() << ": " << it->str();
    }
  }
}

// The list a station key is given is read back from the key once it is
// finalized, and a key whose list differs is never taken as guarded: Wine's
// NCrypt keeps no list, so only the code can show it.
TEST(WindowsSources, AStationKeysAccessListIsReadBack) {
  const std::string text = Source("platform/win32/key_maker_win32.cpp");
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(NCryptFinalizeKey\(key, NCRYPT_SILENT_FLAG\);[\s\S]*?AccessOf\(key, kept\)[\s\S]*?kAccessNotKept[\s\S]*?ExportPublicHalf)")))
      << "Finish must read the list back before it hands the key out";
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(NCryptGetProperty\(key, NCRYPT_SECURITY_DESCR_PROPERTY, [^;]*DACL_SECURITY_INFORMATION)")));
}

// Closing a console launcher's window ends the process as soon as the
// console handler returns (and within about 5 s regardless): the handler
// takes the close event, starts the close path and holds the process while
// it runs. Wine sends no such event to a program a test starts.
TEST(WindowsSources, AClosedConsoleWindowRunsTheClosePath) {
  const std::string text = Source("platform/win32/close_signal_win32.cpp");
  ASSERT_FALSE(text.empty());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(case CTRL_CLOSE_EVENT:[^}]*?g_close\(\);\s*::Sleep\(kCloseGraceMs\);)")))
      << "CTRL_CLOSE_EVENT must call the close path and hold the process";
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(kCloseGraceMs = (\d+);)")));
  EXPECT_LT(std::stoul(m[1].str()), 5000u) << "Windows ends the process about 5 s after the event";
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(SetConsoleCtrlHandler\(OnConsoleControl, TRUE\))")));
}

// Paths, account names and the command line are the programs' UTF-8, given
// to Windows as wide text: an ANSI call takes the code page's best fit, in
// which "C:\\线体\\DevPath.ini" on a Western PC, or a group "线体操作员",
// is no longer what was named. Every console program built for Windows takes
// its arguments as wide text (cli::Utf8Args).
TEST(WindowsSources, PathsNamesAndArgumentsAreWideText) {
  namespace fs = std::filesystem;
  static const std::regex ansi(
      R"(\b(CreateFile|DeleteFile|MoveFileEx|ReplaceFile|GetFileAttributes(Ex)?|FindFirstFile|FindNextFile|)"
      R"(CreateDirectory|GetFullPathName|SetCurrentDirectory|GetCurrentDirectory|GetNamedSecurityInfo|)"
      R"(SetNamedSecurityInfo|LookupAccountName|LookupAccountSid|GetFinalPathNameByHandle|LoadLibraryEx|)"
      R"(SetEntriesInAcl|GetModuleFileName)A\s*\()");
  static const std::regex main(R"(\bint\s+main\s*\()");
  for (const char* folder : {"quenta", "platform", "libs", "shared", "velbind", "tools"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(QUENTA_SOURCE_DIR) / folder)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string path = e.path().generic_string();
      if (path.find("/linux/") != std::string::npos || path.find("/posix/") != std::string::npos ||
          path.find("_posix.") != std::string::npos || path.find("_linux.") != std::string::npos ||
          path.find("/qt/") != std::string::npos || path.find("tools/termsim/") != std::string::npos ||
          path.find("tools/demo/") != std::string::npos || path.find("tools/simroot/") != std::string::npos ||
          path.find("tools/harness/") != std::string::npos)
        continue;  // never built for Windows
      const std::string text = Source(fs::relative(e.path(), QUENTA_SOURCE_DIR).string());
      std::smatch m;
      EXPECT_FALSE(std::regex_search(text, m, ansi)) << path << ": " << m.str();
      if (std::regex_search(text, main)) {
        EXPECT_NE(text.find("cli::Utf8Args"), std::string::npos) << path << ": a console main without cli::Utf8Args";
      }
    }
  }
}

// The station key in CNG is used as Microsoft documents it, which Wine's
// stub NCrypt cannot show: opened as the machine's key without a prompt,
// checked to be RSA-2048, decrypted with PKCS #1 v1.5 padding and no padding
// information, never exported, never a key made or changed by the station.
TEST(WindowsSources, TheStationKeyInCngIsOnlyUsed) {
  const std::string text = Code(Source("platform/win32/key_store_win32.cpp"));
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(std::regex_search(Code(Source("platform/win32/system_dll_win32.h")),
                                std::regex(R"(LoadLibraryExW\s*\(\s*name\s*,\s*nullptr\s*,\s*LOAD_LIBRARY_SEARCH_SYSTEM32\s*\))")));
  // NCrypt, for the station and quenta-pkg alike, comes from the system
  // folder, and a provider is opened with no flags (none is defined).
  const std::string ncrypt = Code(Source("platform/win32/ncrypt_win32.cpp"));
  EXPECT_TRUE(std::regex_search(ncrypt, std::regex(R"(LoadSystemDll\s*\(\s*L"ncrypt\.dll"\s*\))")));
  EXPECT_TRUE(std::regex_search(ncrypt, std::regex(R"(NCryptOpenStorageProvider\s*\(\s*&\w+\s*,\s*\w+\.c_str\(\)\s*,\s*0\s*\))")));
  // and every handle it gives is freed.
  EXPECT_TRUE(std::regex_search(Code(Source("platform/win32/ncrypt_win32.h")),
                                std::regex(R"(~NCryptHandle\(\)\s*\{[^}]*NCryptFreeObject\(h\))")));
  for (const char* required :
       {R"(win32::OpenProvider\s*\()", R"(NCryptOpenKey\s*\([^;]*NCRYPT_MACHINE_KEY_FLAG\s*\|\s*NCRYPT_SILENT_FLAG\s*\))",
        R"(NCryptDecrypt\s*\([^;]*nullptr[^;]*NCRYPT_PAD_PKCS1_FLAG)", R"(NCRYPT_LENGTH_PROPERTY)",
        R"(NCRYPT_ALGORITHM_GROUP_PROPERTY)", R"(win32::NCryptHandle)"})
    EXPECT_TRUE(std::regex_search(text, std::regex(required))) << required;
  for (const char* forbidden : {"NCryptExportKey", "NCryptCreatePersistedKey", "NCryptSetProperty",
                                "NCryptDeleteKey", "NCRYPT_PAD_OAEP_FLAG"})
    EXPECT_EQ(text.find(forbidden), std::string::npos) << forbidden;
}

// quenta-pkg's station key in CNG: made or taken in as a machine key, never
// over another, never exportable, decrypting only, for the administrators
// and the station's group alone; only its public half ever leaves.
TEST(WindowsSources, TheStationKeyInCngIsMadeToStay) {
  const std::string text = Code(Source("platform/win32/key_maker_win32.cpp"));
  ASSERT_FALSE(text.empty());
  for (const char* required :
       {R"(NCryptCreatePersistedKey\s*\([^;]*BCRYPT_RSA_ALGORITHM[^;]*,\s*0\s*,\s*NCRYPT_MACHINE_KEY_FLAG\s*\))",
        R"(NCryptImportKey\s*\([^;]*BCRYPT_RSAPRIVATE_BLOB[^;]*NCRYPT_MACHINE_KEY_FLAG\s*\|\s*NCRYPT_DO_NOT_FINALIZE_FLAG\s*\|\s*NCRYPT_SILENT_FLAG\s*\))",
        R"(NCryptSetProperty\s*\([^;]*NCRYPT_LENGTH_PROPERTY[^;]*sizeof length\s*,\s*0\s*\))",
        R"(\bpolicy\s*=\s*0\s*,)",
        R"(NCryptSetProperty\s*\([^;]*NCRYPT_EXPORT_POLICY_PROPERTY[^;]*&policy[^;]*NCRYPT_PERSIST_FLAG\s*\))",
        R"(\busage\s*=\s*NCRYPT_ALLOW_DECRYPT_FLAG\s*;)",
        R"(NCryptSetProperty\s*\([^;]*NCRYPT_KEY_USAGE_PROPERTY[^;]*&usage[^;]*NCRYPT_PERSIST_FLAG\s*\))",
        R"(NCryptSetProperty\s*\([^;]*NCRYPT_SECURITY_DESCR_PROPERTY[^;]*DACL_SECURITY_INFORMATION\s*\))",
        R"(AddAccessAllowedAce\s*\([^;]*GENERIC_READ\s*,\s*groupSid)", R"(SE_DACL_PROTECTED)",
        R"(NCryptFinalizeKey\s*\()"})
    EXPECT_TRUE(std::regex_search(text, std::regex(required))) << required;
  for (const char* forbidden : {"NCRYPT_OVERWRITE_KEY_FLAG", "NCRYPT_ALLOW_EXPORT_FLAG", "NCRYPT_ALLOW_PLAINTEXT_EXPORT_FLAG",
                                "NCRYPT_ALLOW_ARCHIVING", "NCryptDeleteKey", "NCryptDecrypt"})
    EXPECT_EQ(text.find(forbidden), std::string::npos) << forbidden;
  // Every export is of the public half.
  const std::regex anyExport(R"(NCryptExportKey\s*\([^;]*;)"), publicExport(R"(BCRYPT_RSAPUBLIC_BLOB)");
  int exports = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), anyExport); it != std::sregex_iterator(); ++it, ++exports)
    EXPECT_TRUE(std::regex_search(it->str(), publicExport)) << it->str();
  EXPECT_GT(exports, 0);
}

// The release's signing key in CNG: the engineer's own key (no machine key),
// never over another, never exportable, signing only; signatures without a
// prompt; only its public point ever leaves.
TEST(WindowsSources, TheReleaseKeyInCngSignsOnly) {
  const std::string text = Code(Source("platform/win32/signing_key_win32.cpp"));
  ASSERT_FALSE(text.empty());
  for (const char* required :
       {R"(NCryptCreatePersistedKey\s*\([^;]*BCRYPT_ECDSA_P256_ALGORITHM[^;]*,\s*0\s*,\s*0\s*\))",
        R"(\bpolicy\s*=\s*0\s*,)",
        R"(NCryptSetProperty\s*\([^;]*NCRYPT_EXPORT_POLICY_PROPERTY[^;]*&policy[^;]*NCRYPT_PERSIST_FLAG\s*\))",
        R"(\busage\s*=\s*NCRYPT_ALLOW_SIGNING_FLAG\s*;)",
        R"(NCryptSetProperty\s*\([^;]*NCRYPT_KEY_USAGE_PROPERTY[^;]*&usage[^;]*NCRYPT_PERSIST_FLAG\s*\))",
        R"(NCryptFinalizeKey\s*\()", R"(NCryptOpenKey\s*\([^;]*,\s*0\s*,\s*NCRYPT_SILENT_FLAG\s*\))",
        R"(NCryptSignHash\s*\(\s*key\.h\s*,\s*nullptr[^;]*NCRYPT_SILENT_FLAG\s*\))"})
    EXPECT_TRUE(std::regex_search(text, std::regex(required))) << required;
  for (const char* forbidden : {"NCRYPT_MACHINE_KEY_FLAG", "NCRYPT_OVERWRITE_KEY_FLAG", "NCRYPT_ALLOW_EXPORT_FLAG",
                                "NCRYPT_ALLOW_PLAINTEXT_EXPORT_FLAG", "NCRYPT_ALLOW_ARCHIVING", "NCryptDeleteKey",
                                "NCryptDecrypt", "NCryptImportKey"})
    EXPECT_EQ(text.find(forbidden), std::string::npos) << forbidden;
  const std::regex anyExport(R"(NCryptExportKey\s*\([^;]*;)"), publicExport(R"(BCRYPT_ECCPUBLIC_BLOB)");
  int exports = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), anyExport); it != std::sregex_iterator(); ++it, ++exports)
    EXPECT_TRUE(std::regex_search(it->str(), publicExport)) << it->str();
  EXPECT_GT(exports, 0);
}

// Every file that holds key material (DevPath.ini, its new copy, its journal,
// a key copy) is made with its access list given at creation, under a name of
// the writer's own: a temporary name from the system, or a C runtime open,
// makes it with the folder's list, which in Program Files lets Users read.
TEST(WindowsSources, KeyFilesAreMadeWithTheirList) {
  static const std::regex unsafe(R"(GetTempFileName|\b_w?open\s*\(|\b_?w?fopen(_s)?\s*\(|\bcreat\s*\()");
  for (const char* file : {"libs/ini/ini_file_win32.cpp", "libs/ini/ini_text.cpp", "tools/pkgmaker/pkgmaker.cpp",
                           "tools/pkgmaker/main.cpp", "platform/win32/file_access_win32.cpp"}) {
    const std::string text = Source(file);
    ASSERT_FALSE(text.empty()) << file;
    std::smatch m;
    EXPECT_FALSE(std::regex_search(text, m, unsafe)) << file << ": " << m.str();
  }
}

// The rules below read code, not comments: a comment that names a call
// meets no rule; strings that look like comments stay code.
TEST(SourceCode, CommentsAreNotCode) {
  const struct {
    const char* text;
    const char* code;
  } cases[] = {
      {"a(); // CREATE_NEW\nb();", "a(); \nb();"},
      {"a(); /* CREATE_NEW\n */ b();", "a();              \n    b();"},  // its lines kept
      {"u = \"http://x\"; // y", "u = \"http://x\"; "},
      {"c = '/'; d = '\\''; // z", "c = '/'; d = '\\''; "},
      {"s = \"a\\\"// b\";", "s = \"a\\\"// b\";"},
      {"r = R\"(// kept)\"; // gone", "r = R\"(// kept)\"; "},
  };
  for (const auto& c : cases) EXPECT_EQ(Code(c.text), c.code) << c.text;
}

// Files the station writes in its records folder are never written through
// a link another account planted there (Wine makes no reparse points to try
// it with): the progress file is made new under a name of its own, and an
// append opens a reparse point as itself and refuses it.
TEST(WindowsSources, RecordsFilesAreNeverWrittenThroughALink) {
  const std::string text = Source("platform/win32/system_win32.cpp");
  auto body = [&](const std::string& head) {
    const size_t start = text.find(head);
    return start == std::string::npos ? std::string() : text.substr(start, text.find("\n}\n", start) - start);
  };
  const std::string replace = body("uint32_t ReplaceFileWhole(");
  ASSERT_FALSE(replace.empty());
  EXPECT_NE(replace.find("CREATE_NEW"), std::string::npos);
  EXPECT_EQ(replace.find("CREATE_ALWAYS"), std::string::npos);
  EXPECT_NE(replace.find("FILE_FLAG_OPEN_REPARSE_POINT"), std::string::npos);
  const std::string append = body("uint32_t AppendLine(");
  ASSERT_FALSE(append.empty());
  EXPECT_NE(append.find("FILE_FLAG_OPEN_REPARSE_POINT"), std::string::npos);
  EXPECT_NE(append.find("FILE_ATTRIBUTE_REPARSE_POINT"), std::string::npos);
}

// An exception must not unwind through user32 (the i686 build cannot): every
// window, dialog and subclass procedure runs its body under Guarded.
TEST(WindowsSources, EveryWindowProcedureStopsExceptions) {
  static const std::regex procedure(R"((?:LRESULT|INT_PTR) CALLBACK (\w+(?:::\w+)?)\([^)]*\) \{)");
  int seen = 0;
  for (const char* file : kWindowsSources) {
    const std::string text = Source(file);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), procedure); it != std::sregex_iterator(); ++it) {
      const size_t start = static_cast<size_t>(it->position() + it->length());
      const size_t end = text.find("\n}\n", start);
      const std::string body = text.substr(start, end - start);
      EXPECT_NE(body.find("Guarded("), std::string::npos) << file << ": " << (*it)[1] << " lets exceptions through";
      ++seen;
    }
  }
  EXPECT_GE(seen, 5) << "the procedures were not found: the pattern is out of date";
}

// A rich edit with ES_AUTOHSCROLL and no horizontal scroll bar cuts a long
// line at its edge, out of reach: the log pane wraps instead.
TEST(WindowsSources, TheLogPaneWrapsItsLines) {
  const std::string rc = Source("quenta/win32/quenta.rc");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(rc, m, std::regex(R"(CONTROL\s+""\s*,\s*IDC_LOG\s*,[^\n]*)")));
  const std::string line = m[0];
  EXPECT_EQ(line.find("ES_AUTOHSCROLL"), std::string::npos) << line;
  EXPECT_EQ(line.find("WS_HSCROLL"), std::string::npos) << line;
  EXPECT_NE(line.find("WS_VSCROLL"), std::string::npos) << line;
}

// A suspect slot's mark is its label: each slot's label has an id of its own
// (GetDlgItem cannot find an IDC_STATIC one) and centres its line vertically
// (SS_CENTERIMAGE, "a single line of text is centered vertically"), so the
// taller amber tab keeps the name in the middle; the ids do not collide.
TEST(WindowsSources, EachSlotLabelCanBeMarked) {
  const std::string rc = Source("quenta/win32/quenta.rc");
  const std::string ids = Source("quenta/win32/resource.h");
  const char* const names[] = {"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten"};
  std::set<std::string> values;
  for (int i = 0; i < 10; ++i) {
    std::smatch m;
    const std::string id = "IDC_LABEL" + std::to_string(i + 1);
    EXPECT_TRUE(std::regex_search(rc, m, std::regex("LTEXT \"" + std::string(names[i]) + "\", " + id + ", [^\n]*")))
        << names[i] << " has no label of its own";
    if (!m.empty()) {
      EXPECT_NE(m[0].str().find("SS_CENTERIMAGE"), std::string::npos) << m[0];
    }
    ASSERT_TRUE(std::regex_search(ids, m, std::regex("#define " + id + " (\\d+)"))) << id;
    values.insert(m[1]);
  }
  std::smatch all;
  std::string rest = ids;
  std::multiset<std::string> every;
  while (std::regex_search(rest, all, std::regex("#define IDC_\\w+ (\\d+)"))) {
    every.insert(all[1]);
    rest = all.suffix();
  }
  for (const std::string& v : values) EXPECT_EQ(every.count(v), 1u) << "id " << v << " is used twice";
}

// Windows activates another application when a box is destroyed while its
// owner is disabled; Wine hands the activation back all the same, so the
// station's rule for re-disabling is held here: only while another box is up.
TEST(WindowsSources, AClosingBoxLeavesTheStationEnabled) {
  const std::string text = Source("quenta/win32/quentadlg_win32.cpp");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(case WM_ENABLE:[\s\S]*?return FALSE;)")));
  EXPECT_NE(m[0].str().find("StaysDisabledAsABoxCloses(m_openBoxes.load())"), std::string::npos) << m[0];
}

// Wine never ends a session: the station's procedure answers Windows' question
// before a shutdown (through DWLP_MSGRESULT, as a dialog procedure must) and
// keeps the PC from sleeping while it runs.
TEST(WindowsSources, TheStationHoldsAShutdownWhileItFlashes) {
  const std::string text = Source("quenta/win32/quentadlg_win32.cpp");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(case WM_QUERYENDSESSION:[^}]*?return TRUE;)")));
  EXPECT_NE(m[0].str().find("DWLP_MSGRESULT"), std::string::npos) << m[0];
  EXPECT_NE(text.find("ShutdownBlockReasonCreate("), std::string::npos);
  EXPECT_NE(text.find("case WM_ENDSESSION:"), std::string::npos);
  EXPECT_NE(text.find("SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED)"), std::string::npos);
  // The reason is given as a job starts (Windows shows only a reason given
  // before the shutdown began), and an idle station closed by an
  // installer's Restart Manager is started again after the upgrade.
  std::smatch started;
  ASSERT_TRUE(std::regex_search(text, started, std::regex(R"(case kJobStarted:\s*HoldShutdownWhileFlashing\(\);)")));
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(RegisterApplicationRestart\(nullptr, RESTART_NO_CRASH \| RESTART_NO_HANG \| RESTART_NO_REBOOT\))")));
  // The line engineer's word that a suspect slot is mended, from the slot's
  // menu (Wine's desktop shows no context menu a test can choose from).
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(case WM_CONTEXTMENU:\s*return OnContextMenu\(lParam\))")));
  EXPECT_NE(text.find("if (chosen == 1) SlotMended(i);"), std::string::npos);
}

// The INI reader and writer take turns under a mutex named from the file's
// path: both name it from the final path (through links and other
// spellings), or a reader could finish a journal beside a writer at work.
TEST(WindowsSources, TheIniReaderAndWriterNameTheirTurnAlike) {
  const std::string text = Source("libs/ini/ini_file_win32.cpp");
  for (const char* function : {"bool ReadIniFile(const std::string& given", "int UpdateIniFile(const std::string& given"}) {
    const size_t at = text.find(function);
    ASSERT_NE(at, std::string::npos) << function;
    const size_t final = text.find("FinalPath(given)", at);
    const size_t turn = text.find("WriterTurn", at);
    EXPECT_LT(final, turn) << function << " names its turn before it finds the final path";
    EXPECT_LT(final, text.find("\n}\n", at)) << function;
  }
}

// Line details Wine's serial and registry layers do not show: the port is
// opened with DTR and RTS raised whatever was left before, and the port
// watcher asks for the next change before it tells of the last.
TEST(WindowsSources, PortsAndTheirWatcher) {
  const std::string serial = Source("quenta/serial/serialport.cpp");
  EXPECT_NE(serial.find("dcb.fDtrControl = platform::kDtrControlEnable;"), std::string::npos);
  EXPECT_NE(serial.find("dcb.fRtsControl = platform::kRtsControlEnable;"), std::string::npos);
  const std::string watcher = Source("platform/win32/port_source_win32.cpp");
  EXPECT_TRUE(std::regex_search(watcher, std::regex(R"(&& arm\(\)\) changed = true;)")))
      << "the flag goes up before the watch is armed again";
}

// The slot bars draw their text on a memory surface, whose font is the
// System font until one is selected: the dialog's (WM_GETFONT).
TEST(WindowsSources, TheSlotBarsDrawInTheDialogsFont) {
  const std::string text = Source("quenta/win32/textprogressctrl_win32.cpp");
  const size_t font = text.find("WM_GETFONT");
  const size_t draw = text.find("DrawTextW(");
  ASSERT_NE(draw, std::string::npos);
  EXPECT_LT(font, draw) << "the bar's text is drawn before a font is selected";
}

// A window whose start stops on an exception says so in a box: the start is
// guarded with kThrew, not with a plain false, in both programs.
TEST(WindowsSources, AStartStoppedByAnExceptionShowsABox) {
  for (const char* file : {"quenta/win32/quentadlg_win32.cpp", "velbind/win32/velbinddlg_win32.cpp"}) {
    const std::string text = Source(file);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(Guarded\("\w+ window start", ([\w:]+))"))) << file;
    EXPECT_EQ(m[1].str(), "platform::win32::kThrew") << file;
    EXPECT_NE(text.find("ShowStartStopped(kTitle)"), std::string::npos) << file;
  }
}

// The parser itself, on the case that once stopped the station's window.
TEST(TemplateClassesParser, FindsTheClassesOfEveryStatement) {
  const std::string rc =
      "X DIALOGEX 0, 0, 10, 10\nBEGIN\n  LTEXT \"One\", -1, 1, 1, 1, 1\n"
      "  CONTROL \"\", 1000, \"RichEdit20W\", ES_MULTILINE, 1, 1, 1, 1\n"
      "  PUSHBUTTON \"Close\", 1, 1, 1, 1, 1\nEND\nSTRINGTABLE\nBEGIN\n  ICON_TEXT \"x\"\nEND\n";
  EXPECT_EQ(ControlClasses(rc), (std::vector<std::string>{"STATIC", "RICHEDIT20W", "BUTTON"}));
  EXPECT_EQ(Providers().at("RICHEDIT20W").what, "Riched20.dll");
}

}  // namespace
