// quenta-demo: the station at work on simulated hardware. Makes a station
// key, DevPath.ini with ten bound slots, two firmware groups served over HTTP
// on 127.0.0.1, starts quenta-sim, plugs ten terminals of the two groups into
// the ten slots a little apart, and ends when every slot has its firmware.
// The station's event log is shown as it comes. With --worn-slot N, slot N
// first has a worn USB port: three terminals fail there, the station marks
// the slot suspect, and after the port is mended the shift's terminal on it
// and two more flashed there in a row clear the mark. With --signed, the
// station flashes released firmware only: a release key is made, both
// groups' packages are signed with it, and after the ten a package signed by
// another key is refused at slot 1. With --language zh-CN (or en) the
// station speaks that language ([STATION] Language): its window, boxes and
// log pane; the lines shown here are the launchers', in English. Exit status: 0 every terminal flashed
// (and the worn slot marked and cleared, the foreign package refused), 1 not
// (or the station did not start), 2 wrong arguments.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "jobrecord.h"
#include "release.h"
#include "release_sign.h"
#include "report.h"
#include "soft_token.h"
#include "station_harness.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  bool headless = std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr;
  bool keep = false, inToken = false, releasedOnly = false;
  int worn = 0;
  std::string language;
  std::string binDir;
  static const char kUsage[] =
      "usage: quenta-demo [--headless|--window] [--keep] [--worn-slot N] [--token] [--signed] [--language L]\n"
      "  --keep         leave the simulated station's folder (DevPath.ini, traces) on disk\n"
      "  --worn-slot N  slot N (1-10) starts on a worn USB port: three terminals fail there first\n"
      "  --token        the station key is moved into a SoftHSM2 token first (quenta-pkg move-key):\n"
      "                 DevPath.ini keeps only its public half\n"
      "  --signed       only released firmware: a release key signs both groups' packages, the station\n"
      "                 asks for its signature ([PACKAGE] ReleaseKey), and a package signed by another\n"
      "                 key is refused at slot 1 after the ten\n"
      "  --language L   the station's window, boxes and log pane in L: zh-CN or en ([STATION] Language)\n";
  const std::vector<cli::Option> known{
      cli::Flag("--headless", headless, true),
      cli::Flag("--window", headless, false),
      cli::Flag("--keep", keep),
      cli::Flag("--token", inToken),
      cli::Flag("--signed", releasedOnly),
      cli::Value("--language",
                 [&](const std::string& value) {
                   language = value;
                   return value == "zh-CN" || value == "en" ? "" : "--language takes zh-CN or en";
                 }),
      cli::Value("--worn-slot",
                 [&](const std::string& value) {
                   worn = std::atoi(value.c_str());
                   return worn >= 1 && worn <= 10 && value.find_first_not_of("0123456789") == std::string::npos
                              ? ""
                              : "--worn-slot takes a slot of 1 to 10";
                 }),
  };
  if (const int code = cli::Parse(argc, argv, 1, {"quenta-demo", kUsage}, known); code >= 0) return code;
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  binDir = std::string(exe, n > 0 ? static_cast<size_t>(n) : 0);
  binDir = binDir.substr(0, binDir.rfind('/'));

  constexpr int kSlots = 10;
  harness::Station station(binDir);
  station.KeepRoot(keep);
  std::printf("Simulated station in %s%s\n", station.Root().c_str(), keep ? " (kept)" : "");
  std::printf("Making the station key and two firmware groups...\n");
  station.WriteKey();
  // The station started below inherits the token's configuration.
  std::unique_ptr<testsupport::SoftToken> token;
  if (inToken) {
    if (!testsupport::SoftToken::Available()) {
      std::fprintf(stderr, "quenta-demo: --token needs SoftHSM2 (Debian's softhsm2: ./run deps installs it)\n");
      return 2;
    }
    token = std::make_unique<testsupport::SoftToken>(station.Root() + "/token");
    const std::string command = "'" + binDir + "/quenta-pkg' move-key --ini '" + station.DevPath() + "' --to '" +
                                token->Uri("station") + "'";
    std::printf("Moving the station key into a SoftHSM2 token:\n  quenta-pkg move-key --ini DevPath.ini --to %s\n",
                token->Uri("station").c_str());
    if (!token->Ready() || !token->Run(command)) {
      std::fprintf(stderr, "quenta-demo: the key could not be moved into the token:\n%s", token->Output().c_str());
      return 1;
    }
    std::printf("DevPath.ini keeps the key's public half and [DATABASE] Key; the token opens every package.\n");
  }
  // The release's key, and the signature of each image built with it.
  std::unique_ptr<releasesign::Signer> releaseKey;
  auto signatureBy = [](releasesign::Signer& signer, const std::vector<uint8_t>& image) {
    release::Trailer t;
    if (std::string why = releasesign::SignImage(signer, image, t); !why.empty())
      std::fprintf(stderr, "quenta-demo: %s\n", why.c_str());
    return std::vector<uint8_t>(t.bytes.begin(), t.bytes.begin() + static_cast<long>(t.length));
  };
  if (releasedOnly) {
    const std::string keyFile = station.Root() + "/release.key", pem = station.StationDir() + "/release.pem";
    const std::string command = "'" + binDir + "/quenta-pkg' release-key --key '" + keyFile + "' --public '" + pem + "'";
    std::printf("Making the firmware release's key (kept by whoever releases firmware, not the station):\n"
                "  quenta-pkg release-key --key release.key --public station/release.pem\n");
    std::fflush(stdout);
    std::string why;
    if (std::system(command.c_str()) != 0 || !(releaseKey = releasesign::SignerFor(keyFile, why))) {
      std::fprintf(stderr, "quenta-demo: no release key: %s\n", why.c_str());
      return 1;
    }
    station.RequireRelease("release.pem", [&](const std::vector<uint8_t>& image) { return signatureBy(*releaseKey, image); });
    std::printf("The station flashes only images that key signed: [PACKAGE] ReleaseKey=release.pem\n"
                "Both groups' packages are signed with it (quenta-pkg build --sign release.key).\n");
  }
  const harness::Group& groupA = station.AddGroup(0, 200 * 1024, 1);
  const harness::Group& groupB = station.AddGroup(3, 300 * 1024, 2);
  std::vector<int> coms;
  for (int s = 1; s <= kSlots; ++s) coms.push_back(s);
  station.BindAt(coms);

  if (!language.empty()) {
    station.SetIni("STATION", "Language", language);
    std::printf("The station speaks %s: [STATION] Language=%s (its window, boxes and log pane; the lines below are "
                "the launchers', in English)\n",
                language == "zh-CN" ? "Chinese" : "English", language.c_str());
  }
  std::printf("Starting the station (%s)...\n", headless ? "headless" : "window");
  station.Launch(headless);
  if (!station.WaitForLine("reset 10", 20000)) {
    const int status = station.Running() ? -1 : station.WaitForExit(1000);
    std::fprintf(stderr, "quenta-demo: the station did not start%s\n",
                 status >= 0 ? (" (exit status " + std::to_string(status) + ")").c_str() : "");
    for (const std::string& l : station.Lines()) std::fprintf(stderr, "  %s\n", l.c_str());
    const std::string traces = station.TraceText();
    if (!traces.empty()) std::fprintf(stderr, "The station's error output:\n%s", traces.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the hound's first pass

  // Every log line once, as it comes.
  size_t logged = 0;
  auto showLog = [&] {
    const std::vector<std::string> lines = station.Lines();
    for (; logged < lines.size(); ++logged)
      if (lines[logged].rfind("log ", 0) == 0) std::printf("  %s\n", lines[logged].c_str() + 4);
    std::fflush(stdout);
  };
  // One terminal into the worn slot's port, its end waited for (the slot's
  // line that starts with `ends`).
  auto plugIntoWorn = [&](const std::string& serial, const char* fault, const std::string& ends) {
    termsim::Config config;
    config.keyHash = groupA.keyHash;
    std::string error;
    if (fault) config.faults.push_back(*termsim::ParseFault(fault, error));
    const size_t from = station.Lines().size();
    station.Plug("1-" + std::to_string(worn), worn, config, serial);
    std::printf("Terminal %s plugged into slot %d\n", serial.c_str(), worn);
    station.WaitForPrefix("slot " + std::to_string(worn) + " " + ends, 60000, from);
  };
  int wornJobs = 0;
  bool wornMarked = false;
  if (worn > 0) {
    std::printf("Slot %d is on a worn USB port: terminals fail there.\n", worn);
    const std::string location = "1-" + std::to_string(worn);
    const char* const kWornFaults[] = {"unplug@data:40", "garbage=300@keyhash", "wrongseq@data:12"};
    for (int k = 0; k < 3; ++k) {
      plugIntoWorn("A260104" + std::to_string(k + 1), kWornFaults[k], "3 ");
      ++wornJobs;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      showLog();
      station.Unplug(location);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // gone before the next unit comes
    }
    wornMarked = station.WaitForLine("suspect " + std::to_string(worn) + " 1", 5000);
    showLog();
    std::printf(wornMarked ? "Slot %d is marked suspect at its label.\nThe line engineer mends its port; the shift "
                             "begins.\n"
                           : "Slot %d was not marked suspect.\n",
                worn);
  }

  struct Slot {
    const harness::Group* group;
    termsim::TerminalSimulator* terminal;
    Clock::time_point plugged;
    double seconds = 0;
    std::string result;
  };
  std::vector<Slot> slots(kSlots);
  for (int s = 0; s < kSlots; ++s) {
    slots[s].group = s % 2 == 0 ? &groupA : &groupB;
    termsim::Config config;
    config.keyHash = slots[s].group->keyHash;
    slots[s].plugged = Clock::now();
    slots[s].terminal = &station.Plug("1-" + std::to_string(s + 1), s + 1, config);
    std::printf("Terminal plugged into slot %d (group %s)\n", s + 1, s % 2 == 0 ? "0" : "3");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }

  const auto deadline = Clock::now() + std::chrono::seconds(120);
  int finished = 0;
  size_t seen = logged;
  while (finished < kSlots && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> lines = station.Lines();
    std::vector<Clock::time_point> times = station.LineTimes();
    for (; seen < lines.size(); ++seen) {
      if (lines[seen].rfind("log ", 0) == 0) {
        std::printf("  %s\n", lines[seen].c_str() + 4);
        logged = seen + 1;
        continue;
      }
      int slot = 0, code = 0, used = 0;
      if (std::sscanf(lines[seen].c_str(), "slot %d %d %n", &slot, &code, &used) < 2 || slot < 1 || slot > kSlots)
        continue;
      Slot& s = slots[slot - 1];
      if (!s.result.empty()) continue;
      std::string text = lines[seen].substr(static_cast<size_t>(used));
      if (code == 2 && text == "Firmware downloaded successfully") {
        s.result = text;
      } else if (code == 3) {
        s.result = "FAILED: " + text;
      } else {
        continue;
      }
      s.seconds = std::chrono::duration<double>(times[seen] - s.plugged).count();
      ++finished;
    }
    if (!station.Running()) break;
  }
  for (const std::string& l : station.Lines())
    if (l.rfind("message ", 0) == 0) std::printf("station box: %s\n", l.c_str() + 8);
  std::printf("\n%-5s %-6s %-8s %-9s %s\n", "slot", "group", "seconds", "verified", "result");
  int good = 0;
  for (int s = 0; s < kSlots; ++s) {
    Slot& slot = slots[s];
    slot.terminal->WaitUntilDone(2000);
    const std::vector<uint8_t>& image = slot.group->image;
    const bool verified = slot.terminal->Complete() &&
                          slot.terminal->Body() == std::vector<uint8_t>(image.begin() + 65536, image.end());
    good += verified && slot.result == "Firmware downloaded successfully";
    std::printf("%-5d %-6s %-8.2f %-9s %s\n", s + 1, s % 2 == 0 ? "0" : "3", slot.seconds, verified ? "yes" : "no",
                slot.result.empty() ? "no result" : slot.result.c_str());
  }
  // The worn slot's mark goes once three terminals in a row are flashed
  // there: the shift's, and two more (after the shift's are checked: a new
  // terminal in a port takes the place of the one before).
  int extraJobs = 0;
  for (int k = 0; worn > 0 && k < 2; ++k) {
    const std::string location = "1-" + std::to_string(worn);
    station.Unplug(location);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // gone before the next unit comes
    plugIntoWorn("A260105" + std::to_string(k + 1), nullptr, "2 Firmware downloaded successfully");
    ++extraJobs;
  }
  const bool wornCleared = worn == 0 || station.WaitForLine("suspect " + std::to_string(worn) + " 0", 5000);
  showLog();
  if (worn > 0) std::printf(wornCleared ? "Slot %d is no longer suspect.\n" : "Slot %d is still marked suspect.\n", worn);

  // A package of group 0 signed by a key the station does not trust: the
  // next terminal on slot 1 is refused before any firmware reaches it.
  bool foreignRefused = !releasedOnly;
  int foreignJobs = 0;
  if (releasedOnly) {
    const std::string otherFile = station.Root() + "/other.key";
    release::PublicKey other;
    std::string why = releasesign::MakeKey(otherFile, other);
    const auto otherKey = why.empty() ? releasesign::SignerFor(otherFile, why) : nullptr;
    if (otherKey) {
      station.Serve("/group0.pkg", station.PackageOf(groupA.image, signatureBy(*otherKey, groupA.image)));
      std::printf("\nGroup 0's package is replaced by one signed with another key (%s); a terminal goes into slot 1.\n",
                  release::KeyIdText(other.id).c_str());
      station.Unplug("1-1");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const size_t from = station.Lines().size();
      termsim::Config config;
      config.keyHash = groupA.keyHash;
      termsim::TerminalSimulator& t = station.Plug("1-1", 1, config, std::string("A2601060"));
      ++foreignJobs;
      const std::string end = station.WaitForSlotEnd(1, 60000, from);
      t.WaitUntilDone(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the job's last log line
      showLog();
      static const std::string kRefused = "slot 1 3 Firmware is not signed for release!";
      foreignRefused = end == kRefused && t.Body().empty();
      std::printf(foreignRefused ? "Slot 1 refused it (red: \"%s\"); no firmware reached the terminal.\n"
                                 : "Slot 1 did not refuse it: %s\n",
                  end.empty() ? "no end" : end.substr(end.rfind("slot 1 ", 0) == 0 ? 9 : 0).c_str());
    } else {
      std::fprintf(stderr, "quenta-demo: no second key: %s\n", why.c_str());
    }
  }

  station.Terminate();

  // What the station kept of the shift, summed as quenta-report sums it: it
  // must tell the same as the slots did.
  std::vector<records::JobRecord> kept;
  unsigned unreadable = 0;
  for (const std::string& line : station.RecordLines()) {
    if (auto r = records::FromJsonLine(line)) kept.push_back(*r);
    else ++unreadable;
  }
  const report::Summary summary = report::Summarize(kept, {}, unreadable);
  std::printf("\nThe station's records (%s/records), as quenta-report sums them:\n%s", station.StationDir().c_str(),
              report::RenderText(summary).c_str());
  const bool recordsAgree = summary.all.jobs == static_cast<unsigned>(kSlots + wornJobs + extraJobs + foreignJobs) &&
                            summary.all.succeeded == static_cast<unsigned>(good + extraJobs) && unreadable == 0;
  if (!recordsAgree) std::printf("The records do not tell what the slots showed.\n");

  // A text the station showed in English for want of its translation.
  bool allTranslated = true;
  for (const std::string& l : station.Lines())
    if (l.rfind("untranslated ", 0) == 0) {
      std::printf("Shown in English, without its translation: %s\n", l.c_str() + 13);
      allTranslated = false;
    }
  if (keep) std::printf("\nThe simulated station stays in %s\n", station.Root().c_str());
  std::printf("\n%d of %d terminals received their firmware.\n", good, kSlots);
  return good == kSlots && allTranslated && recordsAgree && foreignRefused && (worn == 0 || (wornMarked && wornCleared)) ? 0 : 1;
}
