// A whole simulated station: a temporary system root with its station
// folder, a station key, firmware groups served over HTTP on 127.0.0.1, the
// quenta-sim process and simulated terminals. The demo and the end-to-end
// tests drive the station through it.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkgmaker.h"
#include "simroot.h"
#include "termsim.h"

namespace httplib {
class Server;
}

namespace harness {

using KeyHash = std::array<uint8_t, 32>;

struct Group {
  KeyHash keyHash{};
  std::vector<uint8_t> image;  // what the terminal's flash should end up from
  std::string url;
  std::string md5;
};

// Where the station runs: the Linux programs on a simulated root, or the
// Windows programs under Wine, with terminals on COM<n> linked to their ptys
// and plugged into Windows' device tree by quenta-winplug.
enum class Target { kLinux, kWine };

class Station {
 public:
  // `binDir` holds the programs and the helper library: quenta-sim and
  // libZRUtil.so, or (kWine) quenta-core.exe, ZRUtil.dll and
  // quenta-winplug.exe. Wine runs with the environment's WINEPREFIX.
  explicit Station(std::string binDir, Target target = Target::kLinux);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  const std::string& Root() const { return m_root; }
  std::string StationDir() const { return m_root + "/station"; }
  std::string DevPath() const { return StationDir() + "/DevPath.ini"; }
  simroot::SimRoot& Sim() { return *m_sim; }
  // Leaves the simulated root on disk when the station object goes.
  void KeepRoot(bool keep) { m_keepRoot = keep; }

  // The station key (made once per process) into DATABASE, and [PACKAGE]
  // ReleaseKey as RequireRelease set it (none unless it was called).
  void WriteKey();
  // That key, for tests that spoil one part of it.
  static const pkgmaker::StationKey& Key();
  // Packages are built for this public key (hex) from now on, not for
  // Key(): a key made where the harness cannot read it.
  void BuildPackagesFor(const std::string& n, const std::string& e) { m_packageN = n, m_packageE = e; }
  // Group i: a package built from `payloadSize` bytes, served at /group<i>.pkg;
  // URLZel-i, MD5-i and KEYHASH-i written. Returns the group.
  const Group& AddGroup(int i, size_t payloadSize, uint8_t seed = 0);
  // Group i as AddGroup made it.
  const Group& GroupOf(int i) const { return m_groups.at(i); }
  // A package for this station of `image` (the 128-byte plain header and the
  // payload), `tail` past its header's digest.
  std::vector<uint8_t> PackageOf(const std::vector<uint8_t>& image, const std::vector<uint8_t>& tail = {}) const;
  // A station that flashes released firmware only: `setting` is its
  // [PACKAGE] ReleaseKey, written now and whenever WriteKey writes the key,
  // and every group's package from now on carries `sign(image)` past its
  // header's digest (the release's signature).
  using Signature = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& image)>;
  void RequireRelease(const std::string& setting, Signature sign);
  // Serves `bytes` at `path` (for packages a test makes itself).
  std::string Serve(const std::string& path, std::vector<uint8_t> bytes);
  std::string UrlOf(const std::string& path) const;
  // What is served at `path` (a group's package, to serve elsewhere too).
  std::vector<uint8_t> ServedBytes(const std::string& path);
  // AT bindings: COUNTS/AT and BINDINGAT 0.. as COM<n>.
  void BindAt(const std::vector<int>& comNumbers);
  void SetIni(const std::string& section, const std::string& key, const std::string& value);

  // quenta-sim, or under Wine quenta-core.exe.
  void Launch(bool headless = true) { LaunchProgram(m_target == Target::kWine ? "quenta-core" : "quenta-sim", headless); }
  // Any of the launchers (quenta-sim, velbind-sim) on this root.
  void LaunchProgram(const std::string& program, bool headless = true);
  // A line for the launcher's standard input.
  void Send(const std::string& line);
  // Waits for the launched program to end by itself; its exit status, or -1.
  int WaitForExit(int timeoutMs);
  // Waits for an exact standard-output line, counting from line `from`.
  bool WaitForLine(const std::string& line, int timeoutMs, size_t from = 0);
  // Waits for a line starting with `prefix`; returns it, or "" on time-out.
  std::string WaitForPrefix(const std::string& prefix, int timeoutMs, size_t from = 0);
  // Waits for a job's end on slot `slot` (1..10): its red line or its
  // success; returns that line, or "" on time-out.
  std::string WaitForSlotEnd(int slot, int timeoutMs, size_t from = 0);
  std::vector<std::string> Lines() const;
  // Every line so far, one per text line (for a failing test's message).
  std::string AllLines() const;
  // When each line arrived.
  std::vector<std::chrono::steady_clock::time_point> LineTimes() const;
  // Ends quenta-sim as a signal would (a Windows program: as its closed
  // input does); returns its exit status, -1 when it had to be killed after
  // `timeoutMs`.
  int Terminate(int timeoutMs = 60000);
  pid_t Pid() const { return m_pid; }
  bool Running() const;
  int OpenFdCount() const;
  // A "Vm..." field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); 0 if absent.
  long MemoryKiB(const char* field) const;
  // User plus system CPU seconds of the launched program.
  double CpuSeconds() const;
  // CPU seconds of its present threads to the nanosecond (the scheduler's
  // own count): for small loads, which the tick-counted figure blurs.
  double ThreadCpuSeconds() const;
  int ThreadCount() const;

  // A terminal at `location` with its AT port pinned to COM<atCom> and its
  // DIAG port to COM<atCom + 100>; with atCom 0 the station numbers them.
  // Its USB serial number is `serial`, SerialOf(location) when not given,
  // none when "". Under Wine only a given serial is seen (the port's
  // instance is then the USB device's, as Windows names it).
  termsim::TerminalSimulator& Plug(const std::string& location, int atCom, termsim::Config config,
                                   std::optional<std::string> serial = std::nullopt);
  void Unplug(const std::string& location);

  static KeyHash HashOf(int group);
  static std::string SerialOf(const std::string& location) { return "QT" + location; }
  // Every answer of the package server waits this long first.
  void SetServeDelay(int ms) { m_serveDelayMs = ms; }
  // What the launched program wrote on standard error (its traces).
  std::string TraceText() const;
  // The job records the station wrote (records/*.jsonl beside DevPath.ini),
  // line by line, the files in date order.
  std::vector<std::string> RecordLines() const;
  // Every file of the records folder (records and the daily log) as one text.
  std::string RecordsFolderText() const;
  // Texts that must never appear in any output: the private key parts and
  // the plain headers the station decrypts.
  std::vector<std::string> Secrets() const;
  // The text around the first 16-character piece of a secret found in the
  // program's output lines, traces or records folder (any case); empty when
  // there is none.
  std::string LeakedSecretNear() const;
  // The same scan over any text (a tool's output): the text around the
  // first piece of a secret, or "".
  std::string SecretNear(const std::string& text) const;
  // The launched program's memory read as a dump would (every readable
  // mapping): where a 16-byte piece of a private key part lies, as hex
  // text or as a number in either byte order; "" when there is none.
  // `marker` must be found (the scan did read the heap), else it says so.
  std::string KeyInMemory(const std::string& marker) const;
  // Under Wine: quenta-winplug with `args`; true on exit status 0.
  bool WinPlug(const std::vector<std::string>& args) const;

 private:
  void ReadOutput(int fd);
  std::string DosDevice(int com) const;

  std::string m_binDir;
  Target m_target;
  std::map<std::string, int> m_wineComs;  // location -> COM number, under Wine
  std::string m_root;
  bool m_keepRoot = false;
  std::unique_ptr<simroot::SimRoot> m_sim;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_serverThread;
  int m_port = 0;
  std::mutex m_servedLock;  // guards m_served against the server's threads
  std::map<std::string, std::vector<uint8_t>> m_served;
  std::map<int, Group> m_groups;
  std::atomic<int> m_serveDelayMs{0};
  std::string m_lastProgram = "quenta-sim";
  std::string m_packageN, m_packageE;  // "" : Key()'s
  std::string m_releaseSetting;        // "" : no [PACKAGE] ReleaseKey
  Signature m_sign;

  pid_t m_pid = -1;
  int m_stdin = -1;
  std::thread m_reader;
  mutable std::mutex m_linesLock;  // guards m_lines
  std::condition_variable m_linesCv;
  std::vector<std::string> m_lines;
  std::vector<std::chrono::steady_clock::time_point> m_lineTimes;

  std::map<std::string, std::unique_ptr<termsim::TerminalSimulator>> m_terminals;
};

}  // namespace harness
