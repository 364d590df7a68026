// The download job: one terminal from plugged in to firmware installed and
// security chip reset, on a thread of its own.
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "bindingfile.h"
#include "easyserialport.h"
#include "frames.h"
#include "package.h"
#include "stationwindow.h"
#include "system.h"
#include "trace.h"

namespace {

using package::kBodyOffset;
constexpr uint32_t kBlockSize = 512;
constexpr int kGroups = 5;

// The key-hash table entry i from DevPath.ini: 64 hex digits, any case;
// anything else matches nothing.
bool KeyHashMatches(int group, const char* hashText) {
  char configured[bindingfile::kValueBufferSize];
  bindingfile::ReadStringInto(bindingfile::kSectionDatabase, bindingfile::kKeyHashPrefix + std::to_string(group),
                              configured, sizeof configured);
  if (!package::KeyHashTextWellFormed(configured)) return false;
  for (int i = 0; i < 64; ++i)
    if (std::toupper(static_cast<unsigned char>(configured[i])) != hashText[i]) return false;
  return true;
}

void AdvanceSequence(int& sequence) {
  sequence += 2;
  if (sequence >= 255) sequence = 0;
}

class Job {
 public:
  explicit Job(int port) : m_port(port) {}
  ~Job() {
    if (m_unboundClaimed && g_pStationDlg) g_pStationDlg->ReleaseUnboundSlot(m_port);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  void Run();
  // After an unexpected exception: the port closed, the slot red.
  void Abandon(const char* why) noexcept;

 private:
  void Report(const std::string& text, int code) {
    if (!g_pStationDlg) return;
    g_pStationDlg->ShowSlotState(m_slot, text, code);
    if (code == 3) Log("failed after " + Elapsed() + ": " + text);
  }
  void Log(const std::string& text) {
    if (g_pStationDlg) g_pStationDlg->LogEvent(m_slot, m_port, text);
  }
  std::string Elapsed() const {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(platform::GetTickCount() - m_started) / 1000.0);
    return text;
  }
  // A box ends the job: the slot shows the failure first, so a failed
  // terminal never stays green or blue, and the caption names the slot, so
  // an operator facing several boxes knows which terminal each is about.
  // The port is let go before the box waits for the operator: an open
  // handle would keep an unplugged terminal's port from coming back.
  void Box(const std::string& text) {
    if (m_channel.IsOpen()) m_channel.Close();
    if (!g_pStationDlg) return;
    if (m_slot < kSlotCount) Report(text, 3);
    else Log("refused: " + text);
    g_pStationDlg->MessageBox(text, SlotCaption(m_slot, m_port));
  }
  bool ReadKeys();
  void Transfer(const uint8_t* image, uint32_t imageLength);

  // Shows on the slot after the bindings, and others on unbound ports wait.
  bool ClaimUnboundSlot();

  int m_port;
  bool m_unboundClaimed = false;
  uint32_t m_started = platform::GetTickCount();
  unsigned m_slot = kSlotCount;  // none until looked up
  CEasySerialPort m_channel;  // closed and freed with the job, on every ending
  package::KeyComponents m_keys;
  uint8_t m_status[65] = {};
};

bool Job::ReadKeys() {
  using K = package::KeyComponents;
  auto accepted = [this](int i) {
    bindingfile::ReadStringInto(bindingfile::kSectionDatabase, bindingfile::kRsaKeys[i], m_keys.text[i],
                                package::kKeyTextSize);
    return package::KeyTextLengthAccepted(i, std::strlen(m_keys.text[i]));
  };
  if (!accepted(K::kN)) return Box("Firmware key N length is incorrect!"), false;
  if (!accepted(K::kE)) return Box("Firmware key E length is incorrect!"), false;
  if (!accepted(K::kD)) return Box("Firmware key D length is incorrect!"), false;
  for (int i = K::kP; i < K::kCount; ++i) accepted(i);
  return true;
}

// Two terminals on unbound ports would share that slot, and the later
// result would hide the earlier: the second is refused as a port with no
// slot left is.
bool Job::ClaimUnboundSlot() {
  const std::string com = "COM" + std::to_string(m_port);
  int holder = 0;
  if (g_pStationDlg && !g_pStationDlg->ClaimUnboundSlot(m_port, holder)) {
    const unsigned shared = m_slot;
    m_slot = kSlotCount;  // shown on no slot: the one it would use is another terminal's
    Box(com + " is bound to no slot, and slot " + kSlotLabels[shared] + " already shows COM" + std::to_string(holder) +
        ". Plug it in again when that terminal is done, or bind the station's ports with the binding tool.");
    return false;
  }
  m_unboundClaimed = true;
  Log(com + " is bound to no slot: slot " + kSlotLabels[m_slot] + " shows it, one terminal at a time");
  return true;
}

void Job::Abandon(const char* why) noexcept {
  try {
    platform::Trace("DownloadJob: COM%d ended by an unexpected error: %s", m_port, why);
    if (m_channel.IsOpen()) m_channel.Close();
    if (m_slot < kSlotCount) Report("Station error, plug the terminal in again", 3);
  } catch (...) {
    // Nothing more can be told; the port is closed by the channel's destructor.
  }
}

void Job::Run() {
  m_slot = FindSlotByPort(m_port);
  Log("terminal arrived");
  if (m_slot >= kSlotCount) {
    // Every slot is bound to another port: no slot to show on, so nothing is
    // sent to this terminal.
    Box("COM" + std::to_string(m_port) + " is bound to no slot. Bind the station's ports with the binding tool.");
    return;
  }
  if (m_slot == g_nBindingAtCount && !ClaimUnboundSlot()) return;
  Report("AT device insertion", 1);
  if (g_pStationDlg) {
    std::lock_guard<std::mutex> guard(g_pStationDlg->DownloadLock());
    std::string cstrLog = "Reading firmware to cache...";
    platform::Trace("%s", cstrLog.c_str());
    Report(cstrLog, 1);
  }
  platform::SleepMs(800);
  try {
    m_channel.Open(m_port, 115200, platform::kNoParity, 8, platform::kOneStopBit, 0);
  } catch (const CSerialException&) {
    Report("Serial port opening failure", 3);
    return;
  }
  if (!ReadKeys()) return;

  frames::TextCommand(m_channel, frames::kGotoCcid, m_status, frames::kGotoCcidTimeoutMs);
  if (!frames::ReplyIsOkay(m_status)) {
    Report(m_status[0] ? std::string(reinterpret_cast<const char*>(m_status)) : "[GOTO CCID] Recv Data is NULL", 3);
    return;
  }
  Report("Switching channels...", 2);

  frames::KeyHashExchange(m_channel, m_status);
  if (!frames::KeyHashStatusOk(m_status)) {
    Report("Failed to get public key hash", 3);
    return;
  }
  char hashText[65] = {};
  for (int i = 0; i < 32; ++i) std::snprintf(hashText + 2 * i, 3, "%02X", m_status[i]);
  int group = -1;
  for (int i = 0; i < kGroups && group < 0; ++i)
    if (KeyHashMatches(i, hashText)) group = i;
  if (group < 0) {
    Log("the terminal's key hash matches none of KEYHASH-0 to KEYHASH-4");
    Report("public key hash data error", 3);
    return;
  }
  Log("key group " + std::to_string(group));
  const std::string digit = std::to_string(group);
  const std::string url = bindingfile::ReadString(bindingfile::kSectionDatabase, bindingfile::kUrlKeyPrefix + digit);
  const std::string md5 = bindingfile::ReadString(bindingfile::kSectionCos, bindingfile::kMd5KeyPrefix + digit);

  // The cache is the station's: held from the fetch through the copy-out,
  // and let go before any box, which may wait for the operator.
  std::unique_ptr<uint8_t[]> image;
  uint32_t imageLength = 0;
  {
    package::PackageCache& cache = package::StationPackageCache();
    std::unique_lock<std::mutex> cacheLock(cache.lock);
    if (url.empty()) {
      Log("no URLZel-" + digit + ": the image the station holds is used");
    } else {
      package::LoadReport load;
      const int loaded = package::LoadFirmwarePackage(url, m_keys, cache, &load);
      const std::string shown = package::UrlForDisplay(url);
      if (!load.fetched) {
        Log("package fetch failed after " + std::to_string(load.fetchMs) + " ms: " + load.why + " (" + shown + ")");
      } else {
        Log("package fetched in " + std::to_string(load.fetchMs) + " ms, " + std::to_string(load.packageLength) +
            " bytes (" + shown + ")");
        if (loaded != 0) Log(load.why);
      }
      if (loaded != 0) {
        cacheLock.unlock();
        Box("Failed to read the App, please contact the manufacturer!");
        return;
      }
    }
    if (package::CheckImageDigest(cache.data.get(), cache.length, md5) != 0) {
      Log(cache.length == 0 ? std::string("no image to check: the station holds none")
                            : "image MD5 differs: MD5-" + digit + " expects " + (md5.empty() ? "(nothing)" : md5.substr(0, 64)) +
                                  ", the image has " + package::ImageMd5(cache.data.get(), cache.length));
      cacheLock.unlock();
      Box("File acquisition failed, or MD5 checksum is incorrect");
      return;
    }
    imageLength = cache.length;
    if (!package::ImageHasBody(imageLength)) {
      cacheLock.unlock();
      // No body to send: refused before anything reaches the terminal's flash.
      Report("Firmware image is too short", 3);
      return;
    }
    image.reset(new uint8_t[imageLength]());
    std::memcpy(image.get(), cache.data.get(), imageLength);
  }
  platform::SleepMs(1000);
  Transfer(image.get(), imageLength);
}

void Job::Transfer(const uint8_t* image, uint32_t imageLength) {
  const uint8_t* body = image + kBodyOffset;
  const uint32_t bodyLength = imageLength - kBodyOffset;
  const uint32_t blocks = bodyLength / kBlockSize;
  const uint32_t rest = bodyLength % kBlockSize;
  int sequence = 0;
  if (frames::UpdateStart(m_channel, sequence, static_cast<int32_t>(bodyLength)) != 0) {
    Report("update start error", 3);
    return;
  }
  uint8_t packetData[2098];
  for (uint32_t k = 0; k < blocks; ++k) {
    std::memset(packetData, 0, sizeof packetData);
    std::memcpy(packetData, body + k * kBlockSize, kBlockSize);
    AdvanceSequence(sequence);
    if (frames::UpdateData(m_channel, sequence, k * kBlockSize, packetData, kBlockSize) != 0) {
      Report("update down error", 3);
      return;
    }
    char cstrLog[64];
    std::snprintf(cstrLog, sizeof cstrLog, "Downloading firmware   [%u %%]", k * 100 / blocks);
    Report(cstrLog, 1);
  }
  if (rest > 0) {
    std::memset(packetData, 0, sizeof packetData);
    std::memcpy(packetData, body + blocks * kBlockSize, rest);
    AdvanceSequence(sequence);
    if (frames::UpdateData(m_channel, sequence, blocks * kBlockSize, packetData, static_cast<int>(rest)) != 0) {
      Report("update down error", 3);
      return;
    }
  }
  Report("Checking data..", 1);
  uint8_t hashdata[64] = {};
  mbedtls_sha256_ret(body, bodyLength, hashdata, 0);
  AdvanceSequence(sequence);
  if (frames::UpdateHash(m_channel, sequence, hashdata, 32) != 0) {
    Report("upate hash error", 3);
    return;
  }
  platform::SleepMs(100);
  Report("Resetting the security chip...", 1);
  frames::TextCommand(m_channel, frames::kRevertApp, m_status, frames::kRevertAppTimeoutMs);
  if (!frames::ReplyIsOkay(m_status)) {
    Report("The security chip failed to reset", 3);
    return;
  }
  Report("The security chip is reset successfully", 1);
  Report("Firmware downloaded successfully", 2);
  Log("firmware downloaded in " + Elapsed());
}

}  // namespace

void DownloadJob(int port) {
  // One job's failure (memory, a system error from a thread primitive) must
  // not end the station with every other slot mid-flash.
  try {
    Job job(port);
    try {
      job.Run();
    } catch (const std::exception& e) {
      job.Abandon(e.what());
    } catch (...) {
      job.Abandon("unknown exception");
    }
  } catch (...) {
    platform::Trace("DownloadJob: COM%d could not be run", port);
  }
}
