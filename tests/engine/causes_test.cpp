// The causes of failures: the words and next step from what an exchange
// met, and the table of causes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "causes.h"
#include "test_support.h"

namespace {

// Builds by hand what an exchange would have met. In the cases below a got of -2 stands for an
// unplugged terminal, 0 for nothing moved, and a positive value for the number of bytes received.
// Each pair in bytes is an index into reply and its value, and the index is not checked here, so
// it must fit the reply buffer.
frames::Exchanged Seen(bool written, int32_t got, std::initializer_list<std::pair<size_t, uint8_t>> bytes = {}) {
  frames::Exchanged e;
  e.written = written;
  e.got = got;
  for (auto [i, b] : bytes) e.reply[i] = b;
  return e;
}

// Where a frame stands, as the job names it.
say::Text At(const char* where) { return say::Text::Verbatim(where); }

// A 12-byte reply with its sequence number at index 5 and two status characters at 8 and 9, so a
// case can spoil one and keep the other right.
frames::Exchanged FrameReply(uint8_t seq, char s0, char s1) {
  return Seen(true, 12, {{0, 'Q'}, {1, 'R'}, {5, seq}, {6, 0xFA}, {7, 0x01}, {8, uint8_t(s0)}, {9, uint8_t(s1)}});
}

TEST(Causes, FromWhatTheExchangeMet) {
  struct Case {
    causes::Cause cause;
    const char* code;
    const char* words;
    const char* brief;
  };
  const Case cases[] = {
      {causes::OfFrame(At("block 3 of 4"), Seen(false, -2), 6, 5000, At("block 3")), causes::kUnplugged,
       "unplugged at block 3 of 4", "unplugged at block 3"},
      {causes::OfFrame(At("block 3 of 4"), Seen(false, 0), 6, 5000, At("block 3")), causes::kNotTaking,
       "the terminal took no data at block 3 of 4", "took no data at block 3"},
      {causes::OfFrame(At("the start frame"), Seen(true, 0), 0, 5000), causes::kNoAnswer,
       "no answer within 5 s at the start frame", "no answer at the start frame"},
      {causes::OfFrame(At("block 2 of 4"), FrameReply(5, '0', '0'), 4, 5000, At("block 2")), causes::kSequence,
       "answer out of sequence at block 2 of 4: expected 04, received 05", "out of sequence at block 2"},
      {causes::OfFrame(At("block 2 of 4"), FrameReply(4, '0', '1'), 4, 5000, At("block 2")), causes::kRefused,
       "the terminal refused block 2 of 4 with status \"01\"", "refused at block 2"},
      // Noise where the status stands is the line's, not the terminal's word.
      {causes::OfFrame(At("block 2 of 4"), FrameReply(4, 0x17, 0x1D), 4, 5000, At("block 2")), causes::kBadAnswer,
       "the answer was garbled at block 2 of 4: status 17 1D", "garbled answer at block 2"},
      {causes::OfFrame(At("the digest frame"), Seen(true, 3, {{0, 'x'}, {1, 0}, {2, 0xFF}}), 8, 5000), causes::kBadAnswer,
       "the answer was garbled at the digest frame: received \"x\" 00 FF", "garbled answer at the digest frame"},
      {causes::OfTextCommand("GOTO CCID", Seen(true, 4, {{0, 'F'}, {1, 'A'}, {2, 'I'}, {3, 'L'}}), 5000),
       causes::kRefused, "the terminal answered GOTO CCID with \"FAIL\"", "refused at GOTO CCID"},
      {causes::OfTextCommand("GOTO CCID", Seen(true, 6, {{0, 'F'}, {1, 'A'}, {2, 'I'}, {3, 'L'}, {4, '\r'}, {5, '\n'}}),
                             5000),
       causes::kRefused, "with \"FAIL\" 0D 0A", "refused at GOTO CCID"},
      {causes::OfTextCommand("GOTO CCID", Seen(true, 4, {{0, 'O'}, {1, 0x8B}, {2, 'A'}, {3, 0x01}}), 5000),
       causes::kBadAnswer, "the answer was garbled at GOTO CCID: received \"O\" 8B \"A\" 01",
       "garbled answer at GOTO CCID"},
      {causes::OfTextCommand("REVERT APP", Seen(true, 0), 30000), causes::kNoAnswer,
       "no answer within 30 s at REVERT APP", "no answer at REVERT APP"},
      {causes::OfKeyHashQuery(Seen(true, 34, {{32, 0x6A}, {33, 0x82}}), 5000), causes::kRefused,
       "status 6A 82, not 90 00", "refused at the key-hash query"},
      // The trial's cable noise: no status the chip can give.
      {causes::OfKeyHashQuery(Seen(true, 34, {{32, 0x17}, {33, 0x1D}}), 5000), causes::kBadAnswer,
       "the answer was garbled at the key-hash query: status 17 1D", "garbled answer at the key-hash query"},
      {causes::OfKeyHashQuery(Seen(true, 2), 5000), causes::kBadAnswer, "2 bytes, not 34", ""},
      {causes::OfKeyHashQuery(Seen(true, -2), 5000), causes::kUnplugged, "unplugged at the key-hash query", ""},
  };
  for (const Case& c : cases) {
    const std::string words = c.cause.words.English();
    EXPECT_EQ(c.cause.code, c.code) << words;
    EXPECT_NE(words.find(c.words), std::string::npos) << words;
    if (*c.brief) {
      EXPECT_EQ(c.cause.brief.English(), c.brief) << words;
    }
    EXPECT_TRUE(causes::DeviceSide(c.cause.code)) << c.cause.code;
    EXPECT_EQ(c.cause.next.English(), causes::kPlugAgain) << "the station's memory of the shift decides the rest";
  }
  EXPECT_EQ(causes::Sentence({causes::Code::Unplugged, At("unplugged at block 3 of 4")}).English(),
            "unplugged at block 3 of 4. Next: plug it in again.");
  // A raiser that knows better gives its own next step; the row's otherwise.
  EXPECT_EQ(causes::Cause::WithNext(causes::Code::NoSlot, At("x"), At("plug the terminal into a slot")).next.English(),
            "plug the terminal into a slot");
  EXPECT_EQ(causes::Cause(causes::Code::Package, At("x")).next.English(), "tell the line engineer");
  EXPECT_EQ(causes::Cause(causes::Code::Package, At("x")).code, causes::kPackage);
  // Only a cause met at the terminal's side says anything of a slot or a unit.
  for (const causes::Kind& k : causes::kKinds)
    EXPECT_EQ(causes::DeviceSide(k.code), k.side != causes::Side::kStation) << k.code;
}

// Each cause once in the table, and the schema (docs/line-engineer.md) lists them all.
TEST(Causes, EachOnceAndAsTheSchemaListsThem) {
  std::set<std::string> codes;
  // insert reports false in second for a code already in the set, so a duplicate row fails and is
  // named.
  for (const causes::Kind& k : causes::kKinds) EXPECT_TRUE(codes.insert(k.code).second) << k.code;
  const std::string readme = testsupport::ReadFile(std::string(QUENTA_SOURCE_DIR) + "/docs/line-engineer.md");
  // The row is found by its exact text, so rewording it in the document fails the test.
  const size_t row = readme.find("| `cause`, `cause_words`, `next_step` |");
  ASSERT_NE(row, std::string::npos);
  const size_t end = readme.find(" (refused under", row);
  std::set<std::string> listed;
  // The heading is 39 characters long, and starting at 40 skips the three names quoted in it.
  for (size_t at = readme.find('`', row + 40); at != std::string::npos && at < end; at = readme.find('`', at + 1)) {
    const size_t close = readme.find('`', at + 1);
    listed.insert(readme.substr(at + 1, close - at - 1));
    // Moves on to the closing backtick, so the next search finds an opening one; otherwise the
    // text between two names would be collected as a name.
    at = close;
  }
  // Equal sets catch both a cause the document lacks and a documented name the table lacks.
  EXPECT_EQ(listed, codes);
}

// docs/operator.md says what each cause speaks of: the station's own
// set-up, the unit or the path, each list as the table has it.
TEST(Causes, TheOperatorsGuideSaysWhatEachSpeaksOf) {
  std::string doc = testsupport::ReadFile(std::string(QUENTA_SOURCE_DIR) + "/docs/operator.md");
  std::replace(doc.begin(), doc.end(), '\n', ' ');  // as the page reads, whatever its line breaks
  // The codes in backticks from `opening` to its closing parenthesis.
  auto listed = [&](const std::string& opening) {
    std::set<std::string> codes;
    const size_t from = doc.find(opening);
    EXPECT_NE(from, std::string::npos) << opening;
    if (from == std::string::npos) return codes;
    const size_t end = doc.find(')', from + opening.size());
    for (size_t at = doc.find('`', from); at != std::string::npos && at < end; at = doc.find('`', at + 1)) {
      const size_t close = doc.find('`', at + 1);
      codes.insert(doc.substr(at + 1, close - at - 1));
      at = close;
    }
    return codes;
  };
  std::map<causes::Side, std::set<std::string>> sides;
  for (const causes::Kind& k : causes::kKinds)
    if (k.id != causes::Code::None) sides[k.side].insert(k.code);
  EXPECT_EQ(listed("failure of the station's own set-up ("), sides[causes::Side::kStation]);
  EXPECT_EQ(listed("the terminal's own well-formed refusal ("), sides[causes::Side::kUnit]);
  EXPECT_EQ(listed("garbled or out-of-sequence answer ("), sides[causes::Side::kPath]);
}

TEST(Causes, BytesInWordsAreShortAndNeverRaw) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* words;
  };
  // Printable runs are quoted and other bytes become two hex digits. At most 16 bytes are shown,
  // then the full count: 20 times 'A' gives 16 letters and "(20 bytes)". Shown raw, 1B "[2J" would
  // clear a console.
  const Case cases[] = {
      {{'O', 'K', 'A'}, "\"OKA\""},
      {{0x17, 0x1D}, "17 1D"},
      {{'O', 'K', 'A', 0x00}, "\"OKA\" 00"},
      {{0x1B, '[', '2', 'J'}, "1B \"[2J\""},
      {{}, ""},
      {std::vector<uint8_t>(20, 'A'), "\"AAAAAAAAAAAAAAAA\" ... (20 bytes)"},
      {std::vector<uint8_t>(17, 0x07), "07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 ... (17 bytes)"},
  };
  for (const Case& c : cases) {
    // The length is passed along, so a zero byte inside the data does not end the text.
    const std::string w = causes::Printable(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(w, c.words);
    for (char ch : w) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "a raw byte in " << w;
  }
}

// A morning on two slots and the next day: S1 fails once, then passes.
}  // namespace
