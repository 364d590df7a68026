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
#include <vector>

#include "bindingfile.h"
#include "causes.h"
#include "easyserialport.h"
#include "jobrecord.h"
#include "frames.h"
#include "package.h"
#include "key_location.h"
#include "settings.h"
#include "release.h"
#include "port_source.h"
#include "jobhost.h"
#include "system.h"
#include "text.h"
#include "trace.h"

namespace {

using say::Text;
using say::Tr;

using package::kBodyOffset;
constexpr uint32_t kBlockSize = 512;
using bindingfile::kGroups;

// The key-hash table entry i from DevPath.ini: 64 hex digits, any case;
// anything else is no entry and matches nothing.
enum class KeyHashEntry { kAbsent, kOther, kMatch };
KeyHashEntry KeyHashOf(const settings::Snapshot& file, int group, const char* hashText) {
  const std::string& configured = file.Get<settings::kKeyHash>(group);
  if (!package::KeyHashTextWellFormed(configured.c_str())) return KeyHashEntry::kAbsent;
  for (int i = 0; i < 64; ++i)
    if (std::toupper(static_cast<unsigned char>(configured[i])) != hashText[i]) return KeyHashEntry::kOther;
  return KeyHashEntry::kMatch;
}

// "the terminal's key hash <hash> matches neither KEYHASH-0 nor KEYHASH-1",
// naming only the groups set.
Text MatchesNone(const char* hash, const std::vector<int>& groups) {
  auto name = [](int g) { return settings::KeyName(settings::kKeyHash, g); };
  if (groups.empty())
    return Tr("Quenta", "the terminal's key hash %1 matches no group: no KEYHASH-0 to KEYHASH-%2 is set in DevPath.ini")
        .Arg(hash)
        .Arg(kGroups - 1);
  if (groups.size() == 1)
    return Tr("Quenta", "the terminal's key hash %1 does not match %2, the only group set").Arg(hash).Arg(name(groups[0]));
  if (groups.size() == 2)
    return Tr("Quenta", "the terminal's key hash %1 matches neither %2 nor %3")
        .Arg(hash)
        .Arg(name(groups[0]))
        .Arg(name(groups[1]));
  std::string list;
  for (size_t i = 0; i + 1 < groups.size(); ++i) list += (i == 0 ? "" : ", ") + name(groups[i]);
  return Tr("Quenta", "the terminal's key hash %1 matches none of %2 and %3")
      .Arg(hash)
      .Arg(list)
      .Arg(name(groups.back()));
}

void AdvanceSequence(int& sequence) {
  sequence += 2;
  if (sequence >= 255) sequence = 0;
}

class Job {
 public:
  Job(JobHost* host, int port) : m_host(host), m_port(port) {
    m_record.recordId = records::NewRecordId();
    m_record.startedMs = platform::WallClock().unixMs;
    m_record.port = "COM" + std::to_string(port);
    m_record.result = records::kFailed;
  }
  ~Job() {
    if (m_unboundClaimed && m_host) m_host->ReleaseUnboundSlot(m_port);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  void Run();
  // After an unexpected exception: the port closed, the slot red.
  void Abandon(const char* why) noexcept;

 private:
  void Report(const Text& text, int code) {
    if (m_host) m_host->ShowSlotState(m_slot, text, code);
  }
  void Log(const Text& text) {
    if (m_host) m_host->LogEvent(m_slot, m_port, m_record.usbSerial, text);
  }
  std::string Elapsed() const {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(platform::GetTickCount() - m_started) / 1000.0);
    return text;
  }
  // The job's record goes to disk before its end is shown: what an operator
  // has seen end is in the records, whatever happens next.
  // What the station's memory of the shift makes of the job's end: the
  // slot's run, the unit's history, the next step of a failure at the
  // terminal. Once per job.
  shift::Verdict Judge(bool success, causes::Cause& cause) {
    if (m_judged || !m_host || m_slot >= kSlotCount) return {};
    m_judged = true;
    const platform::WallTime now = platform::WallClock();
    shift::Verdict v = m_host->Memory().JobEnded({m_slot, m_record.usbSerial, success, cause.code,
                                                  cause.brief.English(), now.unixMs, now.utcOffsetMinutes,
                                                  m_record.unit, cause.brief});
    if (!success && causes::DeviceSide(cause.code) && !v.next.Empty()) cause.next = v.next;
    m_record.slotSuspect = v.suspect;
    m_record.judged = shift::EvidenceText(v.evidence);
    if (!v.unit.empty()) m_record.unit = v.unit;
    return v;
  }
  // A change of the slot's suspicion, told after the job's own end.
  void TellSlot(const shift::Verdict& v) {
    if (!m_host || v.say.Empty()) return;
    m_host->LogEvent(kSlotCount, 0, {}, v.say);
    if (v.becameSuspect || v.cleared) m_host->ShowSlotSuspect(m_slot, v.becameSuspect);
  }
  // The box that says records cannot be kept, once per failure period,
  // after the job's end is shown.
  void TellRecordsLost() {
    if (!m_recordsBox.Empty() && m_host) m_host->ShowBox(m_recordsBox, SlotCaption(m_slot, m_port));
    m_recordsBox = {};
  }
  Text RecordLost() const {
    return m_recordWritten ? Text() : Tr("Quenta", " Its record could not be written yet: the station keeps it until it can.");
  }
  void Record(const char* result, const Text& shown, bool inBox, const causes::Cause& cause) {
    if (m_recorded) return;
    m_recorded = true;
    const platform::WallTime now = platform::WallClock();
    m_record.endedMs = now.unixMs;
    m_record.utcOffsetMinutes = now.utcOffsetMinutes;
    m_record.result = result;
    m_record.shown = shown.English();
    m_record.shownInBox = inBox;
    m_record.cause = cause.code;
    m_record.causeWords = cause.words.English();
    m_record.nextStep = cause.next.English();
    m_record.slot = m_slot < kSlotCount ? static_cast<int>(m_slot) + 1 : 0;
    if (m_transferStarted) m_record.transferMs = platform::GetTickCount() - m_transferStarted;
    if (m_host) m_recordWritten = m_host->RecordJob(m_record, m_recordsBox);
  }
  // The slot turns red with its own text; the log says why and what next.
  void Fail(const Text& text, causes::Cause cause, bool inBox = false) {
    const shift::Verdict verdict = Judge(false, cause);
    Record(records::kFailed, text, inBox, cause);
    Report(text, 3);
    if (m_host) m_host->ShowNextStep(m_slot, cause.next.English());
    const std::string english = text.English();
    const bool stops = !english.empty() && (english.back() == '.' || english.back() == '!');
    causes::Cause told = cause;
    if (!verdict.before.Empty()) told.words = Tr("Quenta", "%1; it %2").Arg(told.words).Arg(verdict.before);
    Log((stops ? Tr("Quenta", "failed after %1: %2 Why: %3") : Tr("Quenta", "failed after %1: %2. Why: %3"))
            .Arg(Elapsed())
            .Arg(text)
            .Arg(causes::Sentence(told)) +
        RecordLost());
    TellSlot(verdict);
    if (m_host) m_host->LogTotals();
    if (!inBox) TellRecordsLost();
  }
  // A box ends the job: the slot shows the failure first, so a failed
  // terminal never stays green or blue, and the caption names the slot, so
  // an operator facing several boxes knows which terminal each is about.
  // The port is let go before the box waits for the operator: an open
  // handle would keep an unplugged terminal's port from coming back.
  void Box(const Text& text, const causes::Cause& cause) {
    if (m_channel.IsOpen()) m_channel.Close();
    if (!m_host) return;
    if (m_slot < kSlotCount) {
      Fail(text, cause, true);
    } else {
      Record(records::kRefused, text, true, cause);
      Log(Tr("Quenta", "refused: %1").Arg(cause.words) + RecordLost());
      m_host->LogTotals();
    }
    m_host->ShowBox(text, SlotCaption(m_slot, m_port));
    TellRecordsLost();
  }
  bool ReadKeys();
  bool ReadReleaseKeys();
  // The checks a line may add to the image's MD5, on the job's own copy:
  // SHA256-<i> where it is set, the release signature where [PACKAGE]
  // ReleaseKey is. False once the job has ended.
  bool MatchesSha256(const uint8_t* image, uint32_t imageLength, int group);
  bool Released(const uint8_t* image, uint32_t imageLength, const release::Trailer& trailer, int group);
  void Transfer(const uint8_t* image, uint32_t imageLength);
  // A frame that failed: its cause from what the exchange met.
  void FrameFailed(const Text& text, const Text& where, const frames::Exchanged& seen, int sequence,
                   const Text& brief) {
    Fail(text, causes::OfFrame(where, seen, sequence, frames::kFrameTimeoutMs, brief));
  }

  // Shows on the slot after the bindings, and others on unbound ports wait.
  bool ClaimUnboundSlot();

  JobHost* m_host;  // the station the job runs in; nullptr in tests of the job alone
  // DevPath.ini's settings as this job reads them, each once.
  const settings::Snapshot m_settings;
  int m_port;
  bool m_unboundClaimed = false;
  uint32_t m_started = platform::GetTickCount();
  uint32_t m_transferStarted = 0;  // tick of the start frame; 0 not begun
  unsigned m_slot = kSlotCount;  // none until looked up
  CEasySerialPort m_channel;  // closed and freed with the job, on every ending
  package::KeyComponents m_keys;
  std::unique_ptr<package::HeaderKey> m_key;  // opens the header: m_keys, or a token's key
  bool m_releaseRequired = false;             // [PACKAGE] ReleaseKey is set
  std::vector<release::PublicKey> m_releaseKeys;
  uint8_t m_status[65] = {};
  records::JobRecord m_record;
  bool m_recorded = false;
  bool m_recordWritten = true;
  Text m_recordsBox;  // the box RecordJob asked for, shown after the end
  bool m_judged = false;
};

bool Job::ReadKeys() {
  using K = package::KeyComponents;
  // Read as one, a file saved as UTF-16 has no key at all: said as that,
  // not as a key of the wrong length.
  if (bindingfile::ReadFileEncoding() == bindingfile::FileEncoding::kUtf16) {
    const Text words = bindingfile::Utf16Words();
    Box(Tr("Quenta", "%1. No terminal can be flashed until it is. Tell the line engineer.").Arg(words),
        causes::Cause::WithNext(causes::Code::StationKey, words,
                                causes::TellEngineer(Tr("Quenta", "DevPath.ini is saved as UTF-16"))));
    return false;
  }
  // A key held in a token: the header is opened there, and DevPath.ini
  // holds no private component to check.
  const std::string location = m_settings.Get<settings::kKeyLocation>();
  if (!location.empty()) {
    std::string why, where;
    m_key = package::KeyFromSetting(location, why, where);
    if (!m_key) {
      const Text words = Tr("Quenta", "[DATABASE] Key in DevPath.ini cannot be used: %1").Arg(why);
      Box(Tr("Quenta", "The station key cannot be used: %1. Tell the line engineer.").Arg(words),
          causes::Cause::WithNext(causes::Code::StationKey, words,
                                  causes::TellEngineer(Tr("Quenta", "the station's key is unusable; run quenta-check"))));
      return false;
    }
    return true;
  }
  m_key = std::make_unique<package::IniHeaderKey>(m_keys);
  auto accepted = [this](int i) {
    bindingfile::ReadStringInto(bindingfile::kSectionDatabase, bindingfile::kRsaKeys[i], m_keys.text[i],
                                package::kKeyTextSize);
    return package::KeyTextLengthAccepted(i, std::strlen(m_keys.text[i]));
  };
  auto wrong = [](const char* name) {
    return causes::Cause::WithNext(
        causes::Code::StationKey, Tr("Quenta", "%1 in DevPath.ini is missing or of the wrong length").Arg(name),
        causes::TellEngineer(Tr("Quenta", "the station's key is unusable; run quenta-check")));
  };
  if (!accepted(K::kN)) return Box(Tr("Quenta", "Firmware key N length is incorrect!"), wrong("RSA_N")), false;
  if (!accepted(K::kE)) return Box(Tr("Quenta", "Firmware key E length is incorrect!"), wrong("RSA_E")), false;
  if (!accepted(K::kD)) return Box(Tr("Quenta", "Firmware key D length is incorrect!"), wrong("RSA_D")), false;
  for (int i = K::kP; i < K::kCount; ++i) accepted(i);
  return true;
}

// Read with the station key, before the terminal is switched: a setting
// the station cannot fully read flashes nothing, rather than trust fewer
// keys than the line engineer named.
bool Job::ReadReleaseKeys() {
  m_releaseRequired = !m_settings.Text(settings::kReleaseKey).empty();
  if (!m_releaseRequired) return true;
  release::KeySet set = m_settings.Get<settings::kReleaseKey>();
  if (!set.why.empty()) {
    Box(Tr("Quenta", "Firmware release key setting is incorrect!"),
        causes::Cause::WithNext(
            causes::Code::Signature,
            Tr("Quenta", "%1 cannot be used: %2").Arg(settings::Name(settings::kReleaseKey)).Arg(set.why),
            causes::TellEngineer(
                Tr("Quenta", "%1 is unusable; run quenta-check").Arg(settings::Name(settings::kReleaseKey)))));
    return false;
  }
  m_releaseKeys = std::move(set.keys);
  return true;
}

bool Job::MatchesSha256(const uint8_t* image, uint32_t imageLength, int group) {
  const std::string& expected = m_settings.Get<settings::kSha256>(group);
  if (expected.empty()) return true;
  if (package::CheckImageSha256(image, imageLength, expected) == 0) return true;
  const std::string name = settings::KeyName(settings::kSha256, group);
  const Text why = Tr("Quenta", "image SHA-256 differs: %1 expects %2, the image has %3")
                       .Arg(name)
                       .Arg(expected.substr(0, 80))
                       .Arg(package::ImageSha256(image, imageLength));
  Log(why);
  Box(Tr("Quenta", "File acquisition failed, or SHA256 checksum is incorrect"),
      causes::Cause::WithNext(causes::Code::Image, why,
                              causes::TellEngineer(Tr("Quenta", "%1 and the package differ").Arg(name))));
  return false;
}

bool Job::Released(const uint8_t* image, uint32_t imageLength, const release::Trailer& trailer, int group) {
  if (!m_releaseRequired) return true;
  const release::Check check = release::CheckImage(image, imageLength, trailer, m_releaseKeys);
  // The signature check's words are the line engineer's: as they are.
  Log(Text::Verbatim(check.words));
  if (check.verdict == release::Verdict::kSigned) return true;
  Box(Tr("Quenta", "Firmware is not signed for release!"),
      causes::Cause::WithNext(causes::Code::Signature, Text::Verbatim(check.words),
                              causes::TellEngineer(Tr("Quenta", "the package of group %1 is not signed by a release "
                                                                "key of this station; run quenta-check")
                                                       .Arg(group))));
  return false;
}

// Two terminals on unbound ports would share that slot, and the later
// result would hide the earlier: the second is refused as a port with no
// slot left is.
bool Job::ClaimUnboundSlot() {
  const std::string com = "COM" + std::to_string(m_port);
  int holder = 0;
  if (m_host && !m_host->ClaimUnboundSlot(m_port, holder)) {
    const unsigned shared = m_slot;
    m_slot = kSlotCount;  // shown on no slot: the one it would use is another terminal's
    Box(Tr("Quenta", "This USB port is not one of the station's slots (%1), and slot %2 already shows another such "
                     "port. Plug the terminal into a slot.")
            .Arg(com)
            .Arg(SlotName(shared)),
        causes::Cause::WithNext(causes::Code::NoSlot,
                                Tr("Quenta", "%1 is bound to no slot, and slot %2 already shows COM%3, the other port "
                                             "bound to none; the line engineer binds the station's ports with the "
                                             "binding tool")
                                    .Arg(com)
                                    .Arg(SlotName(shared))
                                    .Arg(holder),
                                Tr("Quenta", "plug the terminal into a slot")));
    return false;
  }
  m_unboundClaimed = true;
  Log(Tr("Quenta", "%1 is bound to no slot: slot %2 shows it, one terminal at a time").Arg(com).Arg(SlotName(m_slot)));
  return true;
}

void Job::Abandon(const char* why) noexcept {
  try {
    platform::Trace("DownloadJob: COM%d ended by an unexpected error: %s", m_port, why);
    if (m_channel.IsOpen()) m_channel.Close();
    const Text error = Tr("Quenta", "an unexpected error: %1").Arg(why);
    if (m_slot < kSlotCount)
      Fail(Tr("Quenta", "Station error, plug the terminal in again"), causes::Cause(causes::Code::StationError, error));
    else
      Record(records::kRefused, {}, false, causes::Cause::WithNext(causes::Code::StationError, error, {}));
  } catch (...) {
    // Nothing more can be told; the port is closed by the channel's destructor.
  }
}

void Job::Run() {
  m_slot = FindSlotByPort(m_port);
  const platform::UsbIdentity usb = platform::UsbIdentityOfComPort(m_port);
  m_record.usbLocation = usb.location;
  m_record.usbSerial = usb.serial;
  if (m_host) {
    const shift::Unit unit = m_host->Memory().JobStarted({m_slot, usb.serial, platform::WallClock().unixMs});
    m_record.unit = unit.key;
    m_record.unitAttempt = unit.attempt;
  }
  Log(m_record.unitAttempt <= 1 ? Tr("Quenta", "terminal arrived")
      : usb.serial.empty()
          ? Tr("Quenta", "terminal arrived (job %1 of this unit since the station started, as it was plugged again "
                         "without a serial number)")
                .Arg(m_record.unitAttempt)
          : Tr("Quenta", "terminal arrived (job %1 of this unit since the station started)").Arg(m_record.unitAttempt));
  const std::string com = "COM" + std::to_string(m_port);
  if (m_slot >= kSlotCount) {
    // Every slot is bound to another port: no slot to show on, so nothing is
    // sent to this terminal. The operator is told where to plug it; how to
    // bind ports is the line engineer's, in the log.
    Box(Tr("Quenta", "This USB port is not one of the station's slots (%1). Plug the terminal into a slot.").Arg(com),
        causes::Cause::WithNext(causes::Code::NoSlot,
                                Tr("Quenta", "%1 is bound to no slot and every slot is bound to another port; the line "
                                             "engineer binds the station's ports with the binding tool")
                                    .Arg(com),
                                Tr("Quenta", "plug the terminal into a slot")));
    return;
  }
  if (m_slot == g_nBindingAtCount && !ClaimUnboundSlot()) return;
  // An audited line flashes no unit it cannot trace.
  if (Text why; m_host && m_host->RecordsRequired() && !m_host->RecordsWritable(why)) {
    Record(records::kRefused, why, true,
           causes::Cause::WithNext(causes::Code::Records,
                                   Tr("Quenta", "no record could be written, and [RECORDS] Required is set"),
                                   causes::TellEngineer(Tr("Quenta", "the records folder cannot be written"))));
    Report(Tr("Quenta", "No record can be kept: not flashed"), 3);
    Log(Tr("Quenta", "refused: no record can be written ([RECORDS] Required); nothing was sent to the terminal"));
    m_host->ShowBox(why, SlotCaption(m_slot, m_port));
    return;
  }
  Report(Tr("Quenta", "AT device insertion"), 1);
  if (m_host) {
    std::lock_guard<std::mutex> guard(m_host->DownloadLock());
    const Text cstrLog = Tr("Quenta", "Reading firmware to cache...");
    platform::Trace("%s", cstrLog.English().c_str());
    Report(cstrLog, 1);
  }
  platform::SleepMs(800);
  try {
    m_channel.Open(m_port, 115200, platform::kNoParity, 8, platform::kOneStopBit, 0);
  } catch (const CSerialException& e) {
    char why[256] = {};
    if (!e.GetErrorMessage(why, sizeof why)) std::snprintf(why, sizeof why, "system error %u", e.m_dwError);
    Fail(Tr("Quenta", "Serial port opening failure"),
         causes::Cause(causes::Code::PortOpen, Tr("Quenta", "COM%1 could not be opened: %2").Arg(m_port).Arg(why)));
    return;
  }
  if (!ReadKeys() || !ReadReleaseKeys()) return;

  frames::Exchanged seen;
  frames::TextCommand(m_channel, frames::kGotoCcid, m_status, frames::kGotoCcidTimeoutMs, &seen);
  if (!frames::ReplyIsOkay(m_status)) {
    // The slot shows what the terminal answered, as it answered it.
    Fail(m_status[0] ? Text::Verbatim(reinterpret_cast<const char*>(m_status))
                     : Tr("Quenta", "[GOTO CCID] Recv Data is NULL"),
         causes::OfTextCommand(frames::kGotoCcid, seen, frames::kGotoCcidTimeoutMs));
    return;
  }
  Report(Tr("Quenta", "Switching channels..."), 2);

  frames::KeyHashExchange(m_channel, m_status, &seen);
  if (!frames::KeyHashStatusOk(m_status)) {
    Fail(Tr("Quenta", "Failed to get public key hash"), causes::OfKeyHashQuery(seen, frames::kKeyHashTimeoutMs));
    return;
  }
  char hashText[65] = {};
  for (int i = 0; i < 32; ++i) std::snprintf(hashText + 2 * i, 3, "%02X", m_status[i]);
  m_record.keyHash = hashText;
  int group = -1;
  std::vector<int> configured;
  for (int i = 0; i < kGroups && group < 0; ++i) {
    const KeyHashEntry entry = KeyHashOf(m_settings, i, hashText);
    if (entry != KeyHashEntry::kAbsent) configured.push_back(i);
    if (entry == KeyHashEntry::kMatch) group = i;
  }
  if (group < 0) {
    Fail(Tr("Quenta", "public key hash data error"),
         causes::Cause::WithNext(causes::Code::UnknownKey, MatchesNone(hashText, configured),
                                 causes::TellEngineer(Tr("Quenta", "no group for this terminal's key"))));
    return;
  }
  m_record.group = group;
  const std::string digit = std::to_string(group);
  m_record.firmware = m_settings.Get<settings::kFirmwareName>(group);
  Log((m_record.firmware.empty() ? Tr("Quenta", "key group %1") : Tr("Quenta", "key group %1 (%2)"))
          .Arg(digit)
          .Arg(m_record.firmware));
  const std::string url = m_settings.Get<settings::kUrlZel>(group);
  const std::string md5 = m_settings.Get<settings::kMd5>(group);
  // "tell the line engineer: the package of group 0 <what>"
  auto engineer = [&digit](const Text& what) {
    return causes::TellEngineer(Tr("Quenta", "the package of group %1 %2").Arg(digit).Arg(what));
  };

  // The cache is the station's: held from the fetch through the copy-out,
  // and let go before any box, which may wait for the operator.
  std::unique_ptr<uint8_t[]> image;
  uint32_t imageLength = 0;
  release::Trailer trailer;
  {
    package::PackageCache& cache = package::StationPackageCache();
    std::unique_lock<std::mutex> cacheLock(cache.lock);
    if (url.empty()) {
      Log(Tr("Quenta", "no %1: the image the station holds is used").Arg(settings::KeyName(settings::kUrlZel, group)));
    } else {
      package::LoadReport load;
      const int loaded = package::LoadFirmwarePackage(url, *m_key, cache, &load);
      const std::string shown = package::UrlForDisplay(url);
      m_record.packageUrl = shown;
      m_record.fetchMs = load.fetchMs;
      // The loader's words are the line engineer's, about the server and the package: as they are.
      if (!load.fetched) {
        Log(Tr("Quenta", "package fetch failed after %1 ms: %2 (%3)").Arg(load.fetchMs).Arg(load.why).Arg(shown));
      } else {
        m_record.packageBytes = load.packageLength;
        Log(Tr("Quenta", "package fetched in %1 ms, %2 bytes (%3)").Arg(load.fetchMs).Arg(load.packageLength).Arg(shown));
        if (loaded != 0) Log(Text::Verbatim(load.why));
      }
      if (loaded != 0 && load.keyUnusable) {
        // The token away, its PIN refused, its key not found: nothing was
        // sent to the terminal, and the words say what to mend.
        cacheLock.unlock();
        static const std::string kSaid = "the station key is not usable: ";
        const std::string reason = load.why.rfind(kSaid, 0) == 0 ? load.why.substr(kSaid.size()) : load.why;
        Box(Tr("Quenta", "The station key cannot be used: %1. Tell the line engineer.").Arg(reason),
            causes::Cause::WithNext(causes::Code::StationKey, Text::Verbatim(load.why),
                                    causes::TellEngineer(Tr("Quenta", "the station's key cannot be used; run quenta-check"))));
        return;
      }
      if (loaded != 0) {
        cacheLock.unlock();
        Box(Tr("Quenta", "Failed to read the App, please contact the manufacturer!"),
            causes::Cause::WithNext(
                causes::Code::Package,
                load.fetched ? Text::Verbatim(load.why)
                             : Tr("Quenta", "the package could not be fetched: %1").Arg(load.why),
                engineer(load.fetched ? Tr("Quenta", "is not one this station can open (URLZel-%1)").Arg(digit)
                                      : Tr("Quenta", "cannot be fetched (URLZel-%1)").Arg(digit))));
        return;
      }
    }
    if (cache.length > 0) m_record.imageMd5 = package::ImageMd5(cache.data.get(), cache.length);
    if (package::CheckImageDigest(cache.data.get(), cache.length, md5) != 0) {
      const Text why = cache.length == 0 ? Tr("Quenta", "no image to check: the station holds none")
                                         : Tr("Quenta", "image MD5 differs: MD5-%1 expects %2, the image has %3")
                                               .Arg(digit)
                                               .Arg(md5.empty() ? Tr("Quenta", "(nothing)") : Text::Verbatim(md5.substr(0, 64)))
                                               .Arg(m_record.imageMd5);
      Log(why);
      cacheLock.unlock();
      Box(Tr("Quenta", "File acquisition failed, or MD5 checksum is incorrect"),
          causes::Cause::WithNext(causes::Code::Image, why,
                                  cache.length == 0
                                      ? engineer(Tr("Quenta", "is not set (URLZel-%1)").Arg(digit))
                                      : causes::TellEngineer(Tr("Quenta", "MD5-%1 and the package differ").Arg(digit))));
      return;
    }
    imageLength = cache.length;
    if (!package::ImageHasBody(imageLength)) {
      cacheLock.unlock();
      // No body to send: refused before anything reaches the terminal's flash.
      Fail(Tr("Quenta", "Firmware image is too short"),
           causes::Cause::WithNext(causes::Code::Image,
                                   Tr("Quenta", "the image is %1 bytes, without a body after its first %2")
                                       .Arg(imageLength)
                                       .Arg(kBodyOffset),
                                   engineer(Tr("Quenta", "holds no firmware"))));
      return;
    }
    image.reset(new uint8_t[imageLength]());
    std::memcpy(image.get(), cache.data.get(), imageLength);
    trailer = cache.trailer;
  }
  if (!MatchesSha256(image.get(), imageLength, group) || !Released(image.get(), imageLength, trailer, group)) return;
  platform::SleepMs(1000);
  Transfer(image.get(), imageLength);
}

void Job::Transfer(const uint8_t* image, uint32_t imageLength) {
  const uint8_t* body = image + kBodyOffset;
  const uint32_t bodyLength = imageLength - kBodyOffset;
  const uint32_t blocks = bodyLength / kBlockSize;
  const uint32_t rest = bodyLength % kBlockSize;
  const uint32_t total = blocks + (rest > 0 ? 1 : 0);
  m_record.blocksTotal = total;
  auto blockName = [total](uint32_t k) { return Tr("Quenta", "block %1 of %2").Arg(k + 1).Arg(total); };
  auto block = [](uint32_t k) { return Tr("Quenta", "block %1").Arg(k + 1); };
  const Text startFrame = Tr("Quenta", "the start frame"), digestFrame = Tr("Quenta", "the digest frame");
  int sequence = 0;
  frames::Exchanged seen;
  m_transferStarted = platform::GetTickCount();
  if (m_transferStarted == 0) m_transferStarted = 1;
  if (frames::UpdateStart(m_channel, sequence, static_cast<int32_t>(bodyLength), &seen) != 0) {
    FrameFailed(Tr("Quenta", "update start error"), startFrame, seen, sequence, startFrame);
    return;
  }
  uint8_t packetData[2098];
  for (uint32_t k = 0; k < blocks; ++k) {
    std::memset(packetData, 0, sizeof packetData);
    std::memcpy(packetData, body + k * kBlockSize, kBlockSize);
    AdvanceSequence(sequence);
    if (frames::UpdateData(m_channel, sequence, k * kBlockSize, packetData, kBlockSize, &seen) != 0) {
      FrameFailed(Tr("Quenta", "update down error"), blockName(k), seen, sequence, block(k));
      return;
    }
    m_record.blocksSent = k + 1;
    Report(Tr("Quenta", "Downloading firmware   [%1 %]").Arg(k * 100 / blocks), 1);
  }
  if (rest > 0) {
    std::memset(packetData, 0, sizeof packetData);
    std::memcpy(packetData, body + blocks * kBlockSize, rest);
    AdvanceSequence(sequence);
    if (frames::UpdateData(m_channel, sequence, blocks * kBlockSize, packetData, static_cast<int>(rest), &seen) != 0) {
      FrameFailed(Tr("Quenta", "update down error"), blockName(blocks), seen, sequence, block(blocks));
      return;
    }
    m_record.blocksSent = total;
  }
  Report(Tr("Quenta", "Checking data.."), 1);
  uint8_t hashdata[64] = {};
  mbedtls_sha256_ret(body, bodyLength, hashdata, 0);
  AdvanceSequence(sequence);
  if (frames::UpdateHash(m_channel, sequence, hashdata, 32, &seen) != 0) {
    FrameFailed(Tr("Quenta", "upate hash error"), digestFrame, seen, sequence, digestFrame);
    return;
  }
  platform::SleepMs(100);
  Report(Tr("Quenta", "Resetting the security chip..."), 1);
  frames::TextCommand(m_channel, frames::kRevertApp, m_status, frames::kRevertAppTimeoutMs, &seen);
  if (!frames::ReplyIsOkay(m_status)) {
    Fail(Tr("Quenta", "The security chip failed to reset"),
         causes::OfTextCommand(frames::kRevertApp, seen, frames::kRevertAppTimeoutMs));
    return;
  }
  Report(Tr("Quenta", "The security chip is reset successfully"), 1);
  causes::Cause none;
  const shift::Verdict verdict = Judge(true, none);
  const Text done = Tr("Quenta", "Firmware downloaded successfully");
  Record(records::kSuccess, done, false, none);
  Report(done, 2);
  Log(Tr("Quenta", "firmware downloaded in %1.").Arg(Elapsed()) + RecordLost());
  TellSlot(verdict);
  if (m_host) m_host->LogTotals();
  TellRecordsLost();
}

}  // namespace

void DownloadJob(JobHost* host, int port) {
  // One job's failure (memory, a system error from a thread primitive) must
  // not end the station with every other slot mid-flash.
  try {
    Job job(host, port);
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
