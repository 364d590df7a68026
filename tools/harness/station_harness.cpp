/*
 * Runs a station program as a child process in a temporary root folder and lets a test feed, drive
 * and inspect it. The constructor prepares the folder and a local HTTP server; groups, key and
 * bindings then go into the ini file before LaunchProgram starts the child. A reader thread turns
 * the child's stdout into m_lines, which the waiting methods watch under m_linesLock, while its
 * stderr goes to a log file. The inspection methods search that output, the records folder and the
 * child's memory for key material, or read its resource use from /proc. WaitForExit or Terminate
 * has to end one program before the next launch.
 */
#include "station_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <stdexcept>
#include <unordered_set>

#include "ini_text.h"
#include "key_hex.h"
#include "pkgmaker.h"

namespace fs = std::filesystem;

namespace harness {
namespace {

// One RSA key serves the whole test process, made on the first call, so later stations skip the
// generation. It is not deleted, so references stay valid even during static destruction. If
// generation throws, the static stays uninitialised and the next call tries again.
const pkgmaker::StationKey& ProcessKey() {
  static pkgmaker::StationKey* key = [] {
    auto* k = new pkgmaker::StationKey;
    if (!pkgmaker::MakeStationKey(*k)) throw std::runtime_error("key generation failed");
    return k;
  }();
  return *key;
}

// Skips names that start with a dot, which removes "." and "..". A folder that cannot be opened,
// such as that of a process that is gone, counts as 0.
int CountEntries(const std::string& dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

}  // namespace

// Both link targets are built from binDir, so it should be an absolute path: a relative target
// would be resolved from the link's own folder.
Station::Station(std::string binDir, Target target) : m_binDir(std::move(binDir)), m_target(target) {
  std::string tmpl = (fs::temp_directory_path() / "quenta-station-XXXXXX").string();
  // mkdtemp replaces the X's in tmpl itself, so tmpl holds the real folder name afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  m_root = tmpl;
  m_sim = std::make_unique<simroot::SimRoot>(m_root);
  m_sim->Prepare();
  fs::create_directories(StationDir());
  if (m_target == Target::kWine) {
    fs::create_symlink(m_binDir + "/ZRUtil.dll", StationDir() + "/ZRUtil.dll");
    fs::create_symlink(m_binDir + "/Porvex.dll", StationDir() + "/Porvex.dll");
  } else {
    fs::create_symlink(m_binDir + "/libZRUtil.so", StationDir() + "/libZRUtil.so");
    fs::create_symlink(m_binDir + "/libPorvex.so", StationDir() + "/libPorvex.so");
  }

  m_server = std::make_unique<httplib::Server>();
  // The pattern captures the path without its leading slash, which is put back for the lookup: a
  // request for /group1.pkg captures "group1.pkg" and finds the key "/group1.pkg".
  m_server->Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    // The delay comes before the lock, so a slow response does not hold up Serve or other
    // requests.
    if (int delay = m_serveDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard<std::mutex> g(m_servedLock);
    auto it = m_served.find("/" + std::string(req.matches[1]));
    if (it == m_served.end()) {
      res.status = 404;
      return;
    }
    res.set_content(std::string(it->second.begin(), it->second.end()), "application/octet-stream");
  });
  // Binding happens here and not in the thread, so m_port is known before UrlOf first needs it.
  m_port = m_server->bind_to_any_port("127.0.0.1");
  m_serverThread = std::thread([this] { m_server->listen_after_bind(); });
  // Waits about five seconds at most for the accept loop to run; running out of time raises no
  // error.
  for (int i = 0; i < 5000 && !m_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The program ends first, while its terminals and server still exist. Unplug erases the entry it
// handles from m_wineComs, which is what ends the loop. The server thread is joined before the
// members its handler reads are destroyed.
Station::~Station() {
  if (m_pid > 0) Terminate(30000);
  while (!m_wineComs.empty()) Unplug(m_wineComs.begin()->first);
  m_terminals.clear();
  m_server->stop();
  if (m_serverThread.joinable()) m_serverThread.join();
  std::error_code ec;
  if (!m_keepRoot) fs::remove_all(m_root, ec);
}

// Consecutive bytes from a start that moves by 7 per group: group 1 gives A7, A8, A9 and so on,
// group 2 starts at AE. Bytes wrap at 256, and since 7 is odd, groups fewer than 256 apart get
// different hashes.
KeyHash Station::HashOf(int group) {
  KeyHash h;
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(0xA0 + group * 7 + i);
  return h;
}

void Station::SetIni(const std::string& section, const std::string& key, const std::string& value) {
  ini::UpdateIniFile(DevPath(), [&](ini::IniText& t) { return t.Set(section, key, value); });
}

const pkgmaker::StationKey& Station::Key() { return ProcessKey(); }

void Station::WriteKey() {
  pkgmaker::WriteKeyToIni(ProcessKey(), DevPath());
  // The release keys as the test asked for them, whatever a case wrote.
  ini::UpdateIniFile(DevPath(), [&](ini::IniText& t) {
    // The comma discards what Remove gives, so the update function returns true either way.
    if (m_releaseSetting.empty()) return t.Remove("PACKAGE", "ReleaseKey"), true;
    return t.Set("PACKAGE", "ReleaseKey", m_releaseSetting);
  });
}

// Call this before AddGroup: the signer is applied when a group's package is built, so groups
// added earlier keep the package they have. The setting is remembered because WriteKey puts it
// back into the ini file.
void Station::RequireRelease(const std::string& setting, Signature sign) {
  m_releaseSetting = setting;
  m_sign = std::move(sign);
  SetIni("PACKAGE", "ReleaseKey", setting);
}

// The image must hold at least 128 bytes, as the first 128 become the header and the rest the
// payload. A non-empty m_packageN replaces the station's public key, and m_packageE is then used
// with it, so the two have to be set together.
std::vector<uint8_t> Station::PackageOf(const std::vector<uint8_t>& image, const std::vector<uint8_t>& tail) const {
  const pkgmaker::StationKey& key = ProcessKey();
  const bool own = !m_packageN.empty();
  const std::vector<uint8_t> header(image.begin(), image.begin() + 128), payload(image.begin() + 128, image.end());
  auto package = pkgmaker::BuildPackage(own ? m_packageN : key.N, own ? m_packageE : key.E, header, payload, false, tail);
  if (!package) throw std::runtime_error("no package could be built");
  return *package;
}

std::string Station::UrlOf(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string Station::Serve(const std::string& path, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> g(m_servedLock);
  m_served[path] = std::move(bytes);
  return UrlOf(path);
}

// Returns a copy made under the lock, empty for an unknown path as well as for an empty file.
std::vector<uint8_t> Station::ServedBytes(const std::string& path) {
  std::lock_guard<std::mutex> g(m_servedLock);
  auto it = m_served.find(path);
  return it == m_served.end() ? std::vector<uint8_t>() : it->second;
}

const Group& Station::AddGroup(int i, size_t payloadSize, uint8_t seed) {
  std::vector<uint8_t> payload(payloadSize);
  // The payload depends only on position, seed and group, so a test can reproduce it. The k >> 9
  // term keeps it from repeating every 256 bytes: byte 0 is seed ^ i, while byte 512 is 1 ^ seed ^
  // i.
  for (size_t k = 0; k < payloadSize; ++k) payload[k] = static_cast<uint8_t>((k * 131) ^ (k >> 9) ^ seed ^ i);
  const std::vector<uint8_t> header = pkgmaker::DefaultHeader("group " + std::to_string(i));
  Group g;
  g.keyHash = HashOf(i);
  g.image = pkgmaker::ImageOf(header, payload);
  // The MD5 and the signature are both taken over the plain image, not over the package that is
  // served.
  g.md5 = pkgmaker::Md5Hex(g.image);
  g.url = Serve("/group" + std::to_string(i) + ".pkg", PackageOf(g.image, m_sign ? m_sign(g.image) : std::vector<uint8_t>{}));
  const std::string d = std::to_string(i);
  SetIni("DATABASE", "URLZel-" + d, g.url);
  SetIni("COS", "MD5-" + d, g.md5);
  // A SHA-256 a test set was another image's.
  ini::UpdateIniFile(DevPath(), [&](ini::IniText& t) { return t.Remove("COS", "SHA256-" + d), true; });
  std::string hex;
  char b[3];
  for (uint8_t x : g.keyHash) {
    std::snprintf(b, sizeof b, "%02X", x);
    hex += b;
  }
  SetIni("DATABASE", "KEYHASH-" + d, hex);
  return m_groups[i] = std::move(g);
}

// Entries count from 0: {3, 5} writes AT=2, 0=COM3 and 1=COM5. A shorter list later lowers the
// count but leaves the higher entries in the file.
void Station::BindAt(const std::vector<int>& comNumbers) {
  SetIni("COUNTS", "AT", std::to_string(comNumbers.size()));
  for (size_t k = 0; k < comNumbers.size(); ++k)
    SetIni("BINDINGAT", std::to_string(k), "COM" + std::to_string(comNumbers[k]));
}

// The previous program must have been ended through WaitForExit or Terminate, since assigning to
// m_reader while it is still joinable would abort the test process.
void Station::LaunchProgram(const std::string& program, bool headless) {
  {
    // Line positions start again at 0, so a `from` value kept from an earlier run no longer
    // applies.
    std::lock_guard<std::mutex> g(m_linesLock);
    m_lines.clear();
    m_lineTimes.clear();
  }
  // A program that has ended already is told to close all the same.
  std::signal(SIGPIPE, SIG_IGN);
  int out[2], in[2];
  // Close-on-exec keeps the unused pipe ends out of the child; the dup2 copies do not carry the
  // flag. Otherwise the child would hold the write end of its own stdin and never see it close.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  m_lastProgram = program;
  const std::string exe = m_binDir + "/" + program + (m_target == Target::kWine ? ".exe" : "");
  const std::string log = m_root + "/" + program + ".log";
  // Wine names the machine's root Z:.
  std::string winRoot = "Z:" + m_root;
  // For example, /tmp/x becomes Z:\tmp\x.
  for (char& c : winRoot)
    if (c == '/') c = '\\';
  // If the exec fails, the child exits with 127, which WaitForExit then returns.
  m_pid = ::fork();
  if (m_pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(in[0], STDIN_FILENO);
    int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    std::vector<const char*> argv;
    if (m_target == Target::kWine) {
      argv = {"wine", exe.c_str(), "--root", winRoot.c_str()};
      if (headless && program.rfind("quenta-core", 0) != 0) argv.push_back("--headless");  // the cores have no window
      argv.push_back(nullptr);
      ::execvp("wine", const_cast<char* const*>(argv.data()));
    } else {
      argv = {exe.c_str(), "--root", m_root.c_str()};
      if (headless) argv.push_back("--headless");
      argv.push_back(nullptr);
      ::execv(exe.c_str(), const_cast<char* const*>(argv.data()));
    }
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  // The parent has just closed its copies of the child's ends; with out[1] still open here, the
  // reader would never reach end of file and joining it would hang.
  m_stdin = in[1];
  // The descriptor now belongs to the thread, and ReadOutput closes it.
  m_reader = std::thread([this, fd = out[0]] { ReadOutput(fd); });
}

// A failed write is ignored. With SIGPIPE ignored since the launch, writing to a program that has
// ended fails with an error and does not kill the test.
void Station::Send(const std::string& line) {
  const std::string text = line + "\n";
  ssize_t w = ::write(m_stdin, text.data(), text.size());
  (void)w;
}

// Polls every 10 ms. Gives the exit code, or 128 plus the signal number, so a SIGSEGV (11) gives
// 139. -1 means no program or a timeout; after a timeout nothing has changed and the call can be
// repeated.
int Station::WaitForExit(int timeoutMs) {
  if (m_pid <= 0) return -1;
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      if (m_stdin >= 0) ::close(m_stdin);
      m_stdin = -1;
      // The reader finishes at the pipe's end of file, so m_lines is complete once this returns.
      if (m_reader.joinable()) m_reader.join();
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// A read can end in the middle of a line, so the remainder waits in `pending`: "ab\ncd" stores
// "ab" and keeps "cd" until its newline comes. Each line and its time are added under one lock, so
// equal indexes in m_lines and m_lineTimes belong together.
void Station::ReadOutput(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::lock_guard<std::mutex> g(m_linesLock);
      m_lines.push_back(pending.substr(0, nl));
      m_lineTimes.push_back(std::chrono::steady_clock::now());
      pending.erase(0, nl + 1);
      m_linesCv.notify_all();
    }
  }
  ::close(fd);
  std::lock_guard<std::mutex> g(m_linesLock);
  m_linesCv.notify_all();
}

// The condition is tested before waiting, so a line that has already arrived counts. To accept
// only new output, pass the number of lines seen so far as `from`. The whole line has to match.
bool Station::WaitForLine(const std::string& line, int timeoutMs, size_t from) {
  std::unique_lock<std::mutex> g(m_linesLock);
  return m_linesCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    for (size_t i = from; i < m_lines.size(); ++i)
      if (m_lines[i] == line) return true;
    return false;
  });
}

// Returns the first matching line from `from` on, or an empty string on timeout.
std::string Station::WaitForPrefix(const std::string& prefix, int timeoutMs, size_t from) {
  std::unique_lock<std::mutex> g(m_linesLock);
  std::string found;
  m_linesCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    for (size_t i = from; i < m_lines.size(); ++i)
      if (m_lines[i].compare(0, prefix.size(), prefix) == 0) return found = m_lines[i], true;
    return false;
  });
  return found;
}

// State 3 ends a slot with whatever text follows, state 2 only with the exact success text. The
// space after the number in `bar` keeps slot 1 from matching "slot 12 3 ...".
std::string Station::WaitForSlotEnd(int slot, int timeoutMs, size_t from) {
  const std::string bar = "slot " + std::to_string(slot) + " ";
  std::unique_lock<std::mutex> g(m_linesLock);
  std::string found;
  m_linesCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    for (size_t i = from; i < m_lines.size(); ++i)
      if (m_lines[i].rfind(bar + "3 ", 0) == 0 || m_lines[i] == bar + "2 Firmware downloaded successfully")
        return found = m_lines[i], true;
    return false;
  });
  return found;
}

std::vector<std::string> Station::Lines() const {
  std::lock_guard<std::mutex> g(m_linesLock);
  return m_lines;
}

// Separate calls to Lines and LineTimes can differ in length while the program is still printing.
std::vector<std::chrono::steady_clock::time_point> Station::LineTimes() const {
  std::lock_guard<std::mutex> g(m_linesLock);
  return m_lineTimes;
}

// Signal 0 delivers nothing and only asks whether the pid exists, which it does until WaitForExit
// or Terminate has reaped the program.
bool Station::Running() const { return m_pid > 0 && ::kill(m_pid, 0) == 0; }

int Station::Terminate(int timeoutMs) {
  if (m_pid <= 0) return -1;
  // The launchers' close, the same on both builds (a signal to Wine would
  // end the Windows program without it).
  Send("close");
  // Closing stdin also gives the program an end of file after the "close" line.
  if (m_stdin >= 0) ::close(m_stdin);
  m_stdin = -1;
  int status = 0;
  int result = -1;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Past the deadline the program is killed and reaped, and the result stays -1, so a forced end
    // differs from an exit code.
    if (std::chrono::steady_clock::now() > until) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m_pid = -1;
  if (m_stdin >= 0) ::close(m_stdin);
  m_stdin = -1;
  if (m_reader.joinable()) m_reader.join();
  return result;
}

std::string Station::TraceText() const {
  std::string text;
  ini::ReadWholeFile(m_root + "/" + m_lastProgram + ".log", text);
  return text;
}

std::vector<std::string> Station::Secrets() const {
  const pkgmaker::StationKey& k = ProcessKey();
  // Only the private numbers are listed; N and E are public and may appear in output.
  std::vector<std::string> secrets = {k.D, k.P, k.Q, k.DP, k.DQ, k.QP};
  for (const auto& [i, g] : m_groups)
    secrets.emplace_back(reinterpret_cast<const char*>(g.image.data()));  // the plain header's text
  // The station's TLS key for shipping records, where it has one: its PEM body.
  std::string pem;
  if (ini::ReadWholeFile(StationDir() + "/station.key", pem)) {
    std::string body;
    // Joins the lines between the BEGIN and END markers without their newlines. A copy that keeps
    // its line breaks is still found, because SecretNear looks for short pieces that fit within
    // one line.
    for (size_t at = 0, end; (end = pem.find('\n', at)) != std::string::npos; at = end + 1)
      if (pem.compare(at, 5, "-----") != 0) body += pem.substr(at, end - at);
    if (!body.empty()) secrets.push_back(body);
  }
  return secrets;
}

std::string Station::AllLines() const {
  std::string out;
  for (const std::string& line : Lines()) out += line + "\n";
  return out;
}

std::string Station::LeakedSecretNear() const { return SecretNear(AllLines() + TraceText() + RecordsFolderText()); }

namespace {
// A null extension takes in every entry, and a missing folder gives an empty list through `ec`.
// Sorting is needed because directory order is unspecified, and RecordLines returns lines in file
// name order.
std::vector<std::filesystem::path> FilesOf(const std::string& folder, const char* extension) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (!extension || e.path().extension() == extension) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}
}  // namespace

// Drops empty lines and a trailing carriage return, and keeps a last line without a newline:
// "a\r\n\nb" gives "a" and "b".
std::vector<std::string> Station::RecordLines() const {
  std::vector<std::string> lines;
  for (const auto& file : FilesOf(StationDir() + "/records", ".jsonl")) {
    std::string text;
    ini::ReadWholeFile(file.string(), text);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(line);
      at = end + 1;
    }
  }
  return lines;
}

// Takes in files of any extension, unparsed, so the secret search also covers what RecordLines
// would pass over.
std::string Station::RecordsFolderText() const {
  std::string all;
  for (const auto& file : FilesOf(StationDir() + "/records", nullptr)) {
    std::string text;
    ini::ReadWholeFile(file.string(), text);
    all += text;
  }
  return all;
}

// Cuts each secret into overlapping 16-character pieces and slides a window of the same size over
// the text, so a partial leak is found too. A 256-digit number yields 241 pieces; a secret under
// 16 characters yields none. Upper-casing both sides catches hex in either case. Returns up to 40
// upper-cased characters from the first match, or an empty string.
std::string Station::SecretNear(const std::string& text) const {
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::unordered_set<std::string> pieces;
  for (const std::string& secret : Secrets()) {
    const std::string u = upper(secret);
    for (size_t i = 0; i + 16 <= u.size(); ++i) pieces.insert(u.substr(i, 16));
  }
  const std::string out = upper(text);
  for (size_t i = 0; i + 16 <= out.size(); ++i)
    if (pieces.count(out.substr(i, 16))) return out.substr(i, 40);
  return {};
}

namespace {
// Searches only the first n bytes, as the rest of the buffer may still hold an earlier slice.
bool Holds(const std::vector<char>& region, size_t n, const std::string& piece) {
  return ::memmem(region.data(), n, piece.data(), piece.size()) != nullptr;
}
}  // namespace

// An empty result means no key piece was found and the marker was; any other text says what was
// found or why the scan does not count. The marker must be text the running program holds in
// readable memory, at most 64 bytes long so that the slice overlap covers it.
std::string Station::KeyInMemory(const std::string& marker) const {
  struct Piece {
    std::string name;
    std::string bytes;
  };
  std::vector<Piece> pieces;
  const pkgmaker::StationKey& k = ProcessKey();
  const std::pair<const char*, const std::string*> parts[] = {{"D", &k.D},   {"P", &k.P},   {"Q", &k.Q},
                                                              {"DP", &k.DP}, {"DQ", &k.DQ}, {"QP", &k.QP}};
  for (const auto& [name, hex] : parts) {
    std::string upper = *hex, lower = *hex;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::vector<uint8_t> big = package::BytesOfHex(*hex);
    const std::string bigText(big.begin(), big.end()), littleText(big.rbegin(), big.rend());
    // One piece from the middle stands for each form of a number. With 256 hex digits, the text
    // piece is digits 128 to 159 and the big-endian piece is bytes 64 to 79, which are the same 16
    // bytes.
    const size_t mid = big.size() / 2;
    pieces.push_back({std::string(name) + " as text", upper.substr(upper.size() / 2, 32)});
    pieces.push_back({std::string(name) + " as lower-case text", lower.substr(lower.size() / 2, 32)});
    pieces.push_back({std::string(name) + " as a big-endian number", bigText.substr(mid, 16)});
    pieces.push_back({std::string(name) + " as a little-endian number", littleText.substr(mid, 16)});
  }
  const std::string proc = "/proc/" + std::to_string(m_pid);
  std::ifstream maps(proc + "/maps");
  const int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (!maps || mem < 0) return "the program's memory cannot be read";
  bool markerSeen = false;
  std::string found, line;
  // Read in slices that overlap by less than a piece, so none is missed at
  // a slice's edge.
  constexpr size_t kSlice = 64 << 20, kOverlap = 64;
  std::vector<char> buffer(kSlice);
  while (found.empty() && std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &from, &to, perms) != 3 || perms[0] != 'r') continue;
    if (line.find("[vvar") != std::string::npos) continue;  // the kernel's page: reading it faults
    // A sanitizer's shadow memory (terabytes, never the program's data).
    if (to - from > (1ULL << 34)) continue;
    // Each step goes 64 bytes less than a slice: the second slice starts at offset 67108800,
    // though the first ran to 67108863. The longest key piece is 32 bytes, so it lies whole in at
    // least one slice.
    for (unsigned long long at = from; found.empty() && at < to; at += kSlice - kOverlap) {
      const ssize_t n = ::pread(mem, buffer.data(), std::min<unsigned long long>(kSlice, to - at), static_cast<off_t>(at));
      if (n <= 0) break;
      if (Holds(buffer, static_cast<size_t>(n), marker)) markerSeen = true;
      for (const Piece& p : pieces)
        if (Holds(buffer, static_cast<size_t>(n), p.bytes)) {
          found = p.name + " in " + line;
          break;
        }
      // A short read means the following memory could not be read, so the scan goes on with the
      // next region.
      if (static_cast<unsigned long long>(n) < std::min<unsigned long long>(kSlice, to - at)) break;
    }
  }
  ::close(mem);
  // Without this check, a scan that read nothing useful would look the same as one that found no
  // key.
  if (found.empty() && !markerSeen) return "the scan did not find \"" + marker + "\": it read no heap";
  return found;
}

long Station::MemoryKiB(const char* field) const {
  std::string status;
  ini::ReadWholeFile("/proc/" + std::to_string(m_pid) + "/status", status);
  // The leading newline ties the match to the start of a line, so a field name that ends another
  // one is not taken for it. atol then skips the blanks and stops before the unit: "VmRSS:   5120
  // kB" gives 5120. A missing field gives 0.
  const std::string key = std::string("\n") + field + ":";
  const size_t at = status.find(key);
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + key.size());
}

double Station::CpuSeconds() const {
  std::string stat;
  ini::ReadWholeFile("/proc/" + std::to_string(m_pid) + "/stat", stat);
  // The command name stands in parentheses and may itself contain spaces or ')', so parsing starts
  // after the last one.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // Fields after the command name start at field 3; utime and stime are 14 and 15.
  unsigned long long utime = 0, stime = 0;
  // The eleven skipped fields are 3 to 13. The sum is in clock ticks: 250 ticks at 100 per second
  // give 2.5 seconds.
  std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Adds up the first number of each thread's schedstat, its time on a CPU in nanoseconds, which is
// finer than the ticks of CpuSeconds. Only threads alive now are listed, so the total can fall
// when one ends.
double Station::ThreadCpuSeconds() const {
  double total = 0;
  const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
  if (DIR* d = ::opendir(tasks.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string schedstat;
      ini::ReadWholeFile(tasks + "/" + e->d_name + "/schedstat", schedstat);
      total += static_cast<double>(std::strtoull(schedstat.c_str(), nullptr, 10)) / 1e9;
    }
    ::closedir(d);
  }
  return total;
}

int Station::OpenFdCount() const { return CountEntries("/proc/" + std::to_string(m_pid) + "/fd"); }
int Station::ThreadCount() const { return CountEntries("/proc/" + std::to_string(m_pid) + "/task"); }

// Waits for the helper to finish, so the device change is done when this returns. True only for
// exit code 0; a Wine that cannot be started exits with 127 and gives false.
bool Station::WinPlug(const std::vector<std::string>& args) const {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    const std::string exe = m_binDir + "/quenta-winplug.exe";
    std::vector<const char*> argv = {"wine", exe.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ::execvp("wine", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Wine keeps its COM port links under lower-case names in the prefix, so WINEPREFIX has to be set
// for Wine runs.
std::string Station::DosDevice(int com) const {
  const char* prefix = std::getenv("WINEPREFIX");
  return std::string(prefix ? prefix : "") + "/dosdevices/com" + std::to_string(com);
}

// The reference stays valid until another terminal is plugged at the same location, which destroys
// this one, or until the station is destroyed.
termsim::TerminalSimulator& Station::Plug(const std::string& location, int atCom, termsim::Config config,
                                          std::optional<std::string> serial) {
  auto terminal = std::make_unique<termsim::TerminalSimulator>(std::move(config));
  terminal->Start();
  if (m_target == Target::kWine) {
    // COM<n> inside Wine is the terminal's pty; the port appears to the
    // station when the fixture links it into the device tree.
    const std::string com = "COM" + std::to_string(atCom);
    std::error_code ec;
    fs::remove(DosDevice(atCom), ec);
    // The link must exist before quenta-winplug announces the port, because the station may open
    // it as soon as it appears.
    fs::create_symlink(terminal->SlavePath(), DosDevice(atCom), ec);
    termsim::TerminalSimulator& t = *terminal;
    t.SetOnUnplug([this, com] { WinPlug({"unplug", com}); });
    m_terminals[location] = std::move(terminal);
    m_wineComs[location] = atCom;
    std::vector<std::string> args = {"plug", com, simroot::kAtDescription, location};
    if (serial && !serial->empty()) args.push_back(*serial);
    if (!WinPlug(args)) throw std::runtime_error("quenta-winplug failed");
    return t;
  }
  // The numbers are pinned before the terminal is plugged in, so the ports have them on arrival:
  // atCom 3 gives COM3 to interface 1.0 and COM103 to 1.1. With 0 or less nothing is pinned.
  if (atCom > 0) {
    m_sim->PinComNumber(location + ":1.0", atCom);
    m_sim->PinComNumber(location + ":1.1", atCom + 100);
  }
  termsim::TerminalSimulator& t = *terminal;
  // A fault that unplugs the terminal takes its ports away too.
  t.SetOnUnplug([this, location] { m_sim->Unplug(location); });
  m_terminals[location] = std::move(terminal);
  // Here a missing serial is replaced by SerialOf(location) and an empty one is passed on as
  // empty, while the Wine branch leaves out both.
  m_sim->PlugTerminal(location, t.SlavePath(), "/dev/null", serial ? *serial : SerialOf(location));
  return t;
}

// The port goes away first, then the simulated terminal. The terminal stays in m_terminals, so a
// reference returned by Plug can still be used afterwards.
void Station::Unplug(const std::string& location) {
  if (auto com = m_wineComs.find(location); com != m_wineComs.end()) {
    WinPlug({"unplug", "COM" + std::to_string(com->second)});
    std::error_code ec;
    fs::remove(DosDevice(com->second), ec);
    m_wineComs.erase(com);
  } else {
    m_sim->Unplug(location);
  }
  auto it = m_terminals.find(location);
  if (it != m_terminals.end()) it->second->Unplug();
}

}  // namespace harness
