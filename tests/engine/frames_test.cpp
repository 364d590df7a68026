// Frame bytes, reply judging and the exchanges against the terminal simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "easyserialport.h"
#include "frames.h"
#include "sim_fixture.h"
#include "termsim.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Takes two hex digits at every third position, so the text must be pairs parted by single
// characters: "51 52" has size 5 and gives bytes at positions 0 and 3. The loop condition amounts
// to i < text.size(), so an empty text gives no bytes. std::stoul throws on a pair that does not
// begin like a number.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size() + 1; i += 3) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

// Runs one builder on a zeroed buffer and keeps just the bytes it reports as written. The
// parameter is a plain function pointer, so the lambdas passed here cannot capture; their input
// data is declared inside them. A refused build (0) would come back as an empty vector.
Bytes Built(size_t (*build)(uint8_t*)) {
  uint8_t buf[frames::kBuildBufferSize] = {};
  size_t n = build(buf);
  return Bytes(buf, buf + n);
}

// The length field 00 0D counts the 13 bytes from 2F up to the end mark 03. The size 262144
// travels high byte first as 00 04 00 00. The last byte is the XOR of the bytes from the length
// field to the end of the body, here DB.
TEST(FrameBytes, StartFrame) {
  EXPECT_EQ(Built([](uint8_t* b) { return frames::BuildStartFrame(b, 0, 262144); }),
            Hex("51 52 00 0D 2F 00 FA 01 01 01 00 02 04 00 04 00 00 03 DB"));
}

// XOR over the length field, the header and the data without its last byte 33 gives F2; with 33
// included it would be C1. The offset 512 is sent as 00 00 02 00, and the data length 03 stands
// just before the data.
TEST(FrameBytes, DataFrameLeavesLastDataByteOutOfTheCheck) {
  EXPECT_EQ(Built([](uint8_t* b) {
              const uint8_t d[] = {0x11, 0x22, 0x33};
              return frames::BuildDataFrame(b, 2, 512, d, 3);
            }),
            Hex("51 52 00 12 2F 02 FA 01 01 01 01 02 04 00 00 02 00 03 03 11 22 33 03 F2"));
}

// Thirteen bytes precede the digest, so 13 + 32 + 2 makes 47, and the length field holds 47 - 6 =
// 41. With an all-zero digest the check byte depends on the leading bytes alone, so this test does
// not show which digest bytes enter the check.
TEST(FrameBytes, DigestFrame) {
  Bytes f = Built([](uint8_t* b) {
    const uint8_t zeros[32] = {};
    return frames::BuildHashFrame(b, 6, zeros, 32);
  });
  ASSERT_EQ(f.size(), 47u);
  EXPECT_EQ(f[2], 0x00);
  EXPECT_EQ(f[3], 41);
  EXPECT_EQ(f[45], 0x03);
  EXPECT_EQ(f[46], 0xDB);
}

// A data length and the bytes that must encode it. Up to 127 the length is one byte; above that a
// first byte 81 or 82 tells how many length bytes follow.
struct LengthCase {
  int length;
  Bytes encoding;
};

class DataLengthTest : public ::testing::TestWithParam<LengthCase> {};

// Everything after the length encoding shifts with its size, so the end is worked out from the
// case. For 127 bytes the end mark is at 18 + 1 + 127 = 146 and the frame has 148 bytes; for 128
// bytes the encoding takes two bytes and the mark moves to 148.
TEST_P(DataLengthTest, Encoding) {
  const LengthCase& c = GetParam();
  std::vector<uint8_t> data(static_cast<size_t>(c.length), 0xAA);
  uint8_t buf[frames::kBuildBufferSize] = {};
  size_t n = frames::BuildDataFrame(buf, 2, 0, data.data(), c.length);
  EXPECT_EQ(Bytes(buf + 18, buf + 18 + c.encoding.size()), c.encoding);
  const size_t end = 18 + c.encoding.size() + static_cast<size_t>(c.length);
  ASSERT_EQ(n, end + 2);
  EXPECT_EQ(buf[end], 0x03);
  // The length field leaves out the two start bytes and itself, hence the 4, and stops before the
  // end mark.
  EXPECT_EQ((buf[2] << 8) | buf[3], static_cast<int>(end - 4));
}

// The values sit on both sides of each change of form: 127 and 128 for one byte against 81, 255
// and 256 for 81 against 82.
INSTANTIATE_TEST_SUITE_P(Cases, DataLengthTest,
                         ::testing::Values(LengthCase{127, {0x7F}}, LengthCase{128, {0x81, 0x80}},
                                           LengthCase{255, {0x81, 0xFF}}, LengthCase{256, {0x82, 0x01, 0x00}},
                                           LengthCase{512, {0x82, 0x02, 0x00}}));

// 18 bytes before the length, 3 for its encoding, 512 of data and 2 at the end make 535. The
// length field then holds 533 - 4 = 529, which is 0x0211.
TEST(FrameBytes, FullBlockIs535BytesWithL529) {
  std::vector<uint8_t> data(512, 1);
  uint8_t buf[frames::kBuildBufferSize] = {};
  EXPECT_EQ(frames::BuildDataFrame(buf, 2, 0, data.data(), 512), 535u);
  EXPECT_EQ(buf[533], 0x03);
  EXPECT_EQ((buf[2] << 8) | buf[3], 0x0211);
}

// A block of 2281 bytes makes a frame of 18 + 3 + 2281 + 2 = 2304 bytes and is still built; one
// byte more is refused with 0, as is a negative length. The source holds 3000 bytes, so the
// refusal does not come from a lack of data.
TEST(FrameBytes, BlocksThatDoNotFitAreRefused) {
  std::vector<uint8_t> data(3000, 1);
  uint8_t buf[frames::kBuildBufferSize] = {};
  EXPECT_EQ(frames::BuildDataFrame(buf, 2, 0, data.data(), 2282), 0u);
  EXPECT_EQ(frames::BuildDataFrame(buf, 2, 0, data.data(), 2281), 2304u);
  EXPECT_EQ(frames::BuildDataFrame(buf, 2, 0, data.data(), -1), 0u);
}

// One 64-byte reply buffer, the sequence the station expects and the verdict on it.
struct ReplyCase {
  const char* name;
  Bytes reply;  // padded with zeros to 64
  int sequence;
  int expected;
};

class ReplyJudgingTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyJudgingTest, Result) {
  const ReplyCase& c = GetParam();
  uint8_t buf[64] = {};
  std::copy(c.reply.begin(), c.reply.end(), buf);
  EXPECT_EQ(frames::JudgeFrameReply(buf, c.sequence), c.expected);
}

// Byte 5 carries the sequence, bytes 6 and 7 must be FA 01, and bytes 8 and 9 must be 30 30. They
// are judged in that order, giving -3, -2 and -1, so a reply wrong in every way gives -3. A silent
// line leaves zeros: for sequence 0 the zero in byte 5 matches and the verdict is -2, for sequence
// 4 it is -3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyJudgingTest,
    ::testing::Values(ReplyCase{"passes_whatever_follows", Hex("00 00 00 00 00 04 FA 01 30 30 FF EE"), 4, 0},
                      ReplyCase{"wrong_sequence", Hex("00 00 00 00 00 06 FA 01 30 30"), 4, -3},
                      ReplyCase{"result_01", Hex("00 00 00 00 00 04 FA 01 30 31"), 4, -1},
                      ReplyCase{"bad_fixed_bytes", Hex("00 00 00 00 00 04 FA 02 30 30"), 4, -2},
                      ReplyCase{"no_reply_sequence_0", {}, 0, -2},
                      ReplyCase{"no_reply_sequence_4", {}, 4, -3},
                      ReplyCase{"everything_wrong", Hex("00 00 00 00 00 09 00 00 31 31"), 4, -3}),
    [](const auto& p) { return std::string(p.param.name); });

struct TextReplyCase {
  const char* name;
  Bytes reply;
  bool okay;
  bool keyHashOk;
};

class TextReplyTest : public ::testing::TestWithParam<TextReplyCase> {};

// Both judgements run on the same buffer, so each case also shows that one kind of reply is not
// taken for the other.
TEST_P(TextReplyTest, Judged) {
  uint8_t buf[65] = {};
  std::copy(GetParam().reply.begin(), GetParam().reply.end(), buf);
  EXPECT_EQ(frames::ReplyIsOkay(buf), GetParam().okay);
  EXPECT_EQ(frames::KeyHashStatusOk(buf), GetParam().keyHashOk);
}

// 32 bytes of hash followed by the status word 90 00. The word counts at offset 32 and not at the
// start, which the status_word_alone case checks.
Bytes KeyHashReply() {
  Bytes r(32, 0x5A);
  r.push_back(0x90);
  r.push_back(0x00);
  return r;
}

INSTANTIATE_TEST_SUITE_P(Cases, TextReplyTest,
                         ::testing::Values(TextReplyCase{"okay", {'O', 'K', 'A', 'Y'}, true, false},
                                           TextReplyCase{"okay_and_more", {'O', 'K', 'A', 'Y', '!', '!'}, true, false},
                                           TextReplyCase{"oka", {'O', 'K', 'A'}, false, false},
                                           TextReplyCase{"key_hash_34_bytes", KeyHashReply(), false, true},
                                           TextReplyCase{"status_word_alone", {0x90, 0x00}, false, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// Exchanges over a real pty with the simulator on the other side.
class ExchangeTest : public ::testing::Test, public testsupport::SimRootFixture {
 protected:
  // The simulator starts first because its pty path is what gets plugged in, and the 3 given to
  // PlugAt is the port number that Open then takes. The hash is filled with AB so that a test can
  // recognise it in the reply.
  void Start(termsim::Config config) {
    config.keyHash.fill(0xAB);
    terminal = std::make_unique<termsim::TerminalSimulator>(std::move(config));
    terminal->Start();
    PlugAt("1-1", terminal->SlavePath(), 3);
    channel.Open(3, 115200, 0, 8, 0, 0);
  }
  // An empty text gives a configuration without faults. Any other text must be one that ParseFault
  // accepts, since its result is dereferenced unchecked.
  static termsim::Config With(const std::string& fault) {
    termsim::Config c;
    std::string error;
    if (!fault.empty()) c.faults.push_back(*termsim::ParseFault(fault, error));
    return c;
  }
  // Declared before channel, so it is destroyed after it and the simulator outlives the port
  // object.
  std::unique_ptr<termsim::TerminalSimulator> terminal;
  CEasySerialPort channel;
  uint8_t status[65] = {};
};

// The sequence number rises by two with each frame: start 0, data 2 and 4, digest 6. The blocks
// are 512 and 488 bytes, the second at offset 512, and together they make the 1000 bytes announced
// at the start. The digest covers the whole body, not the last block.
TEST_F(ExchangeTest, WholeTransferIsAcceptedByTheTerminal) {
  Start({});
  frames::TextCommand(channel, frames::kGotoCcid, status, frames::kGotoCcidTimeoutMs);
  EXPECT_TRUE(frames::ReplyIsOkay(status));
  frames::KeyHashExchange(channel, status);
  EXPECT_TRUE(frames::KeyHashStatusOk(status));
  EXPECT_EQ(status[0], 0xAB);
  std::vector<uint8_t> body(1000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(frames::UpdateStart(channel, 0, 1000), 0);
  EXPECT_EQ(frames::UpdateData(channel, 2, 0, body.data(), 512), 0);
  EXPECT_EQ(frames::UpdateData(channel, 4, 512, body.data() + 512, 488), 0);
  uint8_t digest[32];
  mbedtls_sha256_ret(body.data(), body.size(), digest, 0);
  EXPECT_EQ(frames::UpdateHash(channel, 6, digest, 32), 0);
  frames::TextCommand(channel, frames::kRevertApp, status, frames::kRevertAppTimeoutMs);
  EXPECT_TRUE(frames::ReplyIsOkay(status));
  EXPECT_TRUE(terminal->Complete());
  EXPECT_EQ(terminal->Body(), body);
}

// After start 0 the next frame should carry 2, but 4 is sent. The verdict -1 rather than -3 shows
// that the reply echoed the 4 and that the refusal is in its result bytes.
TEST_F(ExchangeTest, TerminalRefusesAWrongSequence) {
  Start({});
  EXPECT_EQ(frames::UpdateStart(channel, 0, 10), 0);
  uint8_t d[10] = {};
  EXPECT_EQ(frames::UpdateData(channel, 4, 0, d, 10), -1);
}

// A USB-serial bridge hands a reply over in pieces: each reply is waited for
// until the station has what it judges, within the same time-out.
TEST_F(ExchangeTest, RepliesInTwoPiecesAreTakenWhole) {
  termsim::Config c;
  std::string e;
  for (const char* step : {"goto", "keyhash", "start", "data", "hash", "revert"})
    c.faults.push_back(*termsim::ParseFault(std::string("split=2@") + step, e));
  // One configuration carries a split for all six steps, so each kind of reply is reassembled in a
  // single run. With one data block the digest frame gets sequence 4.
  Start(c);
  frames::TextCommand(channel, frames::kGotoCcid, status, frames::kGotoCcidTimeoutMs);
  EXPECT_TRUE(frames::ReplyIsOkay(status)) << status;
  frames::KeyHashExchange(channel, status);
  EXPECT_TRUE(frames::KeyHashStatusOk(status));
  std::vector<uint8_t> body(100, 0x5A);
  EXPECT_EQ(frames::UpdateStart(channel, 0, 100), 0);
  EXPECT_EQ(frames::UpdateData(channel, 2, 0, body.data(), 100), 0);
  uint8_t digest[32];
  mbedtls_sha256_ret(body.data(), body.size(), digest, 0);
  EXPECT_EQ(frames::UpdateHash(channel, 4, digest, 32), 0);
  frames::TextCommand(channel, frames::kRevertApp, status, frames::kRevertAppTimeoutMs);
  EXPECT_TRUE(frames::ReplyIsOkay(status)) << status;
  EXPECT_TRUE(terminal->Complete());
}

// An answer that cannot become "OKAY" is taken as it comes, not after the
// time-out; a frame reply cut short is judged when the time-out ends.
TEST_F(ExchangeTest, AShortAnswerIsJudgedAsItIs) {
  Start(With("text=NO@goto"));
  const auto before = std::chrono::steady_clock::now();
  frames::TextCommand(channel, frames::kGotoCcid, status, frames::kGotoCcidTimeoutMs);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(status)), "NO");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(frames::kGotoCcidTimeoutMs));
}

TEST_F(ExchangeTest, FailTextAndBadStatusAndWrongSequence) {
  termsim::Config c;
  std::string e;
  for (const char* f : {"text=FAIL@goto", "badstatus@keyhash", "wrongseq@start"})
    c.faults.push_back(*termsim::ParseFault(f, e));
  Start(c);
  frames::TextCommand(channel, frames::kGotoCcid, status, frames::kGotoCcidTimeoutMs);
  EXPECT_STREQ(reinterpret_cast<char*>(status), "FAIL");
  frames::KeyHashExchange(channel, status);
  EXPECT_FALSE(frames::KeyHashStatusOk(status));
  EXPECT_EQ(frames::UpdateStart(channel, 0, 0), -3);
}

// The pause lets the noise arrive before the next request goes out. The key hash passes only if
// that request does not take the leftover bytes for its own reply.
TEST_F(ExchangeTest, GarbageBeforeTheNextRequestIsDiscarded) {
  Start(With("garbage=150@goto"));
  frames::TextCommand(channel, frames::kGotoCcid, status, frames::kGotoCcidTimeoutMs);
  EXPECT_FALSE(frames::ReplyIsOkay(status));  // noise, not OKAY
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  frames::KeyHashExchange(channel, status);
  EXPECT_TRUE(frames::KeyHashStatusOk(status));
}

TEST_F(ExchangeTest, SilenceTimesOutWithAZeroedReply) {
  Start(With("silence@goto"));
  auto t = std::chrono::steady_clock::now();
  frames::TextCommand(channel, frames::kGotoCcid, status, frames::kGotoCcidTimeoutMs);
  // A lower bound alone is checked, so a slow machine cannot fail the test, while giving up early
  // would.
  EXPECT_GE(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(4900));
  EXPECT_EQ(status[0], 0);
}

// A fault is written as kind, an optional value after =, then @ and the step, with an optional
// index after a colon. The refusals cover a missing step, an unknown kind, an unknown step and a
// delay that is not a number.
TEST(FaultSpecs, ParseAndRefuse) {
  std::string e;
  auto f = termsim::ParseFault("unplug@data:5", e);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, termsim::FaultKind::kUnplug);
  EXPECT_EQ(f->step, termsim::Step::kData);
  EXPECT_EQ(f->index, 5);
  EXPECT_EQ(termsim::ParseFault("text=FAIL@revert", e)->text, "FAIL");
  EXPECT_FALSE(termsim::ParseFault("silence", e));
  EXPECT_FALSE(termsim::ParseFault("melt@goto", e));
  EXPECT_FALSE(termsim::ParseFault("silence@nowhere", e));
  EXPECT_FALSE(termsim::ParseFault("delay=x@goto", e));
}

}  // namespace
