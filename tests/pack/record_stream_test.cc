/*
 * Checks the typed record stream in both directions: exact bytes from the writer, and tolerance
 * and refusals in the reader. A stream is a run of length-prefixed messages, first type
 * definitions and then a value that refers to them by id. EncodeOne and DecodeOne wrap writer and
 * reader for a single value. Streams the writer would not produce are put together with the
 * builder helpers, and the worked example also serves as raw material for cut and altered input.
 */
#include "pack/format/record_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "pack/format/manifest.h"
#include "pack/format/manifest_schema.h"
#include "record_stream_builder.h"

namespace nubrix::pack {

// Small local records for rules the manifest records do not exercise.
struct Pair {
  // A signed and a one-byte unsigned field, small enough that the bytes of a whole list can be
  // checked by hand.
  int64_t A = 0;
  uint8_t B = 0;
};
struct Holder {
  std::vector<Pair> Items;
  std::string Name;
};
// The schemas stay outside the unnamed namespace below, because a template can only be specialized
// in a namespace that encloses it.
template <>
struct RecordSchema<Pair> {
  static constexpr std::string_view kName = "Pair";
  static const std::vector<LocalField>& Fields() {
    // The order of this list gives the field numbers on the wire, and the quoted names are what a
    // reader matches, so both are part of the format.
    static const std::vector<LocalField> f = {FieldOf<&Pair::A>("A"), FieldOf<&Pair::B>("B")};
    return f;
  }
};
template <>
struct RecordSchema<Holder> {
  static constexpr std::string_view kName = "Holder";
  static const std::vector<LocalField>& Fields() {
    static const std::vector<LocalField> f = {FieldOf<&Holder::Items>("Items"), FieldOf<&Holder::Name>("Name")};
    return f;
  }
};

namespace {

using namespace testing;

// The manifest of the worked example: build b1, one file a/b.txt.
Meta ExampleMeta() {
  Meta m;
  m.Info.Id = "b1";
  m.Info.Time = 300;
  m.Info.SizeUncompressed = 5;
  m.Info.SizeCompressed = 14;
  m.Info.FilesCount = 1;
  // The entry has no chunks. The stream still defines the chunk types, because definitions follow
  // the record types and not the values present.
  MetaEntry e;
  e.Path = "a/b.txt";
  e.Time = 300;
  e.SizeUncompressed = 5;
  e.SizeCompressed = 14;
  m.Entries.push_back(e);
  return m;
}

// Has to match ExampleMeta byte for byte. A change to a field's name, type or order, to the way
// ids are given out or to the integer encoding changes these bytes.
const char kExampleHex[] =
    "29ff81030101044d65746101ff820001020104496e666f01ff84000107456e74"
    "7269657301ff8c000000ffa0ff83030101084d657461496e666f01ff84000109"
    "01024964010c00010454797065010600010454696d65010400011053697a6555"
    "6e636f6d70726573736564010600010e53697a65436f6d707265737365640106"
    "00010a46696c6573436f756e740106000114436f6d7072657373696f6e416c67"
    "6f726974686d010600010a5061636b73436f756e74010600010d46696c654368"
    "756e6b53697a6501060000001fff8b020101105b5d7061636b2e4d657461456e"
    "74727901ff8c0001ff8600005dff85030101094d657461456e74727901ff8600"
    "0105010450617468010c00010454696d65010400011053697a65556e636f6d70"
    "726573736564010600010e53697a65436f6d7072657373656401060001064368"
    "756e6b7301ff8a0000001fff89020101105b5d7061636b2e4d6574614368756e"
    "6b01ff8a0001ff88000066ff87030101094d6574614368756e6b01ff88000105"
    "010448617368010a00010a5061636b4e756d626572010600010a5061636b4f66"
    "66736574010600011053697a65556e636f6d70726573736564010600010e5369"
    "7a65436f6d70726573736564010600000027ff82010102623102fe0258010501"
    "0e01010001010107612f622e74787401fe02580105010e0000";

template <class T>
std::string EncodeOne(const T& v) {
  std::string out;
  // The writer may deliver a stream in several pieces, so the callback appends.
  RecordStreamWriter w([&out](std::span<const uint8_t> d) -> Error {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    return {};
  });
  Error err = w.Encode(v);
  // EXPECT rather than ASSERT, because an ASSERT can only be used in a function that returns void.
  EXPECT_FALSE(err) << err.Text();
  return out;
}

template <class T>
Error DecodeOne(std::string_view stream, T* v) {
  // The source is built over the caller's bytes, so `stream` has to stay alive until Decode
  // returns.
  RecordStreamReader r(BytesSource(stream));
  return r.Decode(v);
}

TEST(RecordStream, IntegerEncodings) {
  // Values up to 127 are a single byte. Larger ones start with 256 minus the number of bytes that
  // follow, highest byte first: 256 needs two bytes, so it is FE 01 00, and 2^32 needs five, so it
  // starts with FB.
  struct {
    uint64_t v;
    const char* hex;
  } unsigned_cases[] = {{0, "00"},         {127, "7f"},       {128, "ff80"},
                        {255, "ffff"},     {256, "fe0100"},   {65535, "feffff"},
                        {1ull << 32, "fb0100000000"}, {300, "fe012c"},
                        {~0ull, "f8ffffffffffffffff"}};
  for (auto& c : unsigned_cases) EXPECT_EQ(Hex(U(c.v)), c.hex) << c.v;
  // A signed value n is written as the unsigned 2n, or 2(-n) - 1 if negative, so the lowest bit
  // holds the sign: 300 becomes 600, or FE 02 58, and -65 becomes 129, or FF 81. INT64_MIN still
  // fits, as 2^64 - 1.
  struct {
    int64_t v;
    const char* hex;
  } signed_cases[] = {{0, "00"},      {-1, "01"},     {1, "02"},      {65, "ff82"},
                      {-65, "ff81"},  {-68, "ff87"},  {68, "ff88"},   {300, "fe0258"},
                      {INT64_MIN, "f8ffffffffffffffff"}};
  for (auto& c : signed_cases) EXPECT_EQ(Hex(I(c.v)), c.hex) << c.v;
}

TEST(RecordStream, WriterProducesTheWorkedExampleAndReadsItBack) {
  std::string bytes = EncodeOne(ExampleMeta());
  EXPECT_EQ(Hex(bytes), kExampleHex);

  Meta back;
  ASSERT_FALSE(DecodeOne(bytes, &back));
  EXPECT_EQ(back, ExampleMeta());
}

TEST(RecordStream, ZeroRecordsAreOneByteAndListElementsStillCount) {
  Holder h;
  // A zero field is left out of a record, but a zero element cannot be left out of a list: the
  // reader would no longer find the 3 elements that the count promises. Each zero Pair therefore
  // costs its end mark.
  h.Items = {Pair{}, Pair{-1, 0}, Pair{}};
  std::string bytes = EncodeOne(h);
  Holder back;
  ASSERT_FALSE(DecodeOne(bytes, &back));
  ASSERT_EQ(back.Items.size(), 3u);
  EXPECT_EQ(back.Items[1].A, -1);
  // The value message ends with: field 0 (delta 1), count 3, {00}, {01 01 00}, {00}, end.
  EXPECT_EQ(Hex(bytes.substr(bytes.size() - 8)), "0103000101000000");

  // A record whose fields are all zero is only its terminator: the value
  // message is its length, the id 65 and 00.
  std::string empty = EncodeOne(Holder{});
  EXPECT_EQ(Hex(empty.substr(empty.size() - 4)), "03ff8200");
}

TEST(RecordStream, ReaderAcceptsOtherIdsOrderAndUnknownFields) {
  // Definitions in another order with other ids, MetaEntry already 69 as a
  // patch manifest writer would have it; MetaInfo carries a future field of
  // a record type the local side does not know, and lacks FilesCount.
  std::string s;
  // Types and fields are matched by name, so ids and order are the sender's choice. Field numbers
  // follow the order given here, which makes SizeCompressed field 0 of the chunk. The small type
  // ids are predefined: 2 signed, 3 unsigned, 5 bytes, 6 string.
  s += RecordDef(90, "MetaChunk", {{"SizeCompressed", 3}, {"Hash", 5}, {"PackOffset", 3}, {"SizeUncompressed", 3}});
  s += ListDef(91, "[]pack.MetaChunk", 90);
  s += RecordDef(69, "MetaEntry", {{"Path", 6}, {"Chunks", 91}, {"Time", 2}, {"SizeUncompressed", 3}, {"SizeCompressed", 3}});
  s += ListDef(70, "[]pack.MetaEntry", 69);
  // Refers to list 92 before its definition arrives, so a reader cannot resolve field types while
  // it reads a definition.
  s += RecordDef(80, "Extra", {{"Note", 6}, {"Values", 92}});
  s += ListDef(92, "[]int", 2);
  s += RecordDef(66, "MetaInfo", {{"Id", 6}, {"Future", 80}, {"Time", 2}, {"SizeUncompressed", 3}});
  s += RecordDef(100, "Meta", {{"Entries", 70}, {"Info", 66}});
  // From here on, each U(1) before a field steps to the next field of the record, and U(0) ends
  // the record. The pieces have to follow the field order of the definitions above.
  std::string v = I(100);
  v += U(1) + U(1);  // Entries, 1 element
  v += U(1) + Str("x/y.bin");                         // Path
  v += U(1) + U(1);                                   // Chunks: 1 element
  // In wire order: SizeCompressed 14, a 32-byte Hash, PackOffset 1000, SizeUncompressed 5, end.
  // PackNumber is not defined in this stream and stays 0.
  v += U(1) + U(14) + U(1) + Str(std::string(32, 'h')) + U(1) + U(1000) + U(1) + U(5) + U(0);
  v += U(1) + I(-7) + U(1) + U(5) + U(1) + U(14) + U(0);  // Time, sizes, end of entry
  v += U(1);                                              // Info
  v += U(1) + Str("b2");                                  // Id
  // The reader has to walk this record by its wire definition, nested list included, to find where
  // it ends. One byte too many or too few would spoil the Time that follows, which is why 42 is
  // checked below.
  v += U(1) + U(1) + Str("later") + U(1) + U(2) + I(-3) + I(4) + U(0);  // Future, skipped
  v += U(1) + I(42) + U(1) + U(5) + U(0);                 // Time, SizeUncompressed
  v += U(0);
  s += Message(v);

  Meta m;
  Error err = DecodeOne(s, &m);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(m.Info.Id, "b2");
  EXPECT_EQ(m.Info.Time, 42);
  EXPECT_EQ(m.Info.SizeUncompressed, 5u);
  EXPECT_EQ(m.Info.FilesCount, 0u);  // absent on the wire
  ASSERT_EQ(m.Entries.size(), 1u);
  const MetaEntry& e = m.Entries[0];
  EXPECT_EQ(e.Path, "x/y.bin");
  EXPECT_EQ(e.Time, -7);
  ASSERT_EQ(e.Chunks.size(), 1u);
  EXPECT_EQ(e.Chunks[0].PackOffset, 1000u);
  EXPECT_EQ(e.Chunks[0].SizeCompressed, 14u);
  EXPECT_EQ(e.Chunks[0].Hash.size(), 32u);
  // A local field without a counterpart in the stream keeps its default and is not an error.
  EXPECT_EQ(e.Chunks[0].PackNumber, 0u);
}

TEST(RecordStream, WidthAndKindChecks) {
  struct Case {
    const char* name;
    int64_t wire_type;
    std::string value;
    const char* want;  // substring of the error, "" for success
  };
  // The local field is a uint8. 255 is the largest value that fits; a signed 1 would fit as well
  // but is refused, because the kinds have to match whatever the value.
  Case cases[] = {
      {"uint8 takes 255", 3, U(255), ""},
      {"uint8 refuses 300", 3, U(300), "overflows uint8"},
      {"signed into unsigned", 2, I(1), "type mismatch"},
      {"string into unsigned", 6, Str("x"), "type mismatch"},
  };
  for (const Case& c : cases) {
    std::string s = RecordDef(65, "MetaInfo", {{"Type", c.wire_type}});
    // The id of the type, a step to its only field, the value under test and the end of the
    // record.
    s += Message(I(65) + U(1) + c.value + U(0));
    MetaInfo info;
    Error err = DecodeOne(s, &info);
    if (std::string(c.want).empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
      EXPECT_EQ(info.Type, 255) << c.name;
    } else {
      EXPECT_NE(err.Text().find(c.want), std::string::npos) << c.name << ": got '" << err.Text() << "'";
    }
  }
}

TEST(RecordStream, BadStreamsFailCleanly) {
  const std::string example = Unhex(kExampleHex);
  // A valid definition with a single string field. Cases that start with it fail because of the
  // message that follows, not because of the type.
  const std::string info_def = RecordDef(65, "MetaInfo", {{"Id", 6}});
  struct Case {
    const char* name;
    std::string stream;
    const char* want;
  };
  // A length of 1 GiB is refused as such; one byte less passes that check and then runs out of
  // data after three bytes. The list claims 2^40 elements though each takes at least one byte, so
  // the count alone shows it cannot fit. A field delta of 2 points at field 1 of a record that
  // only has field 0. The byte F0 announces 16 bytes, but an integer has at most 8.
  Case cases[] = {
      {"empty input", "", "EOF"},
      {"only definitions", example.substr(0, example.size() - 40), "EOF"},
      {"message of 1 GiB", U(1ull << 30) + "x", "message too big"},
      {"huge length, little data", U((1ull << 30) - 1) + "abc", "unexpected EOF"},
      {"string longer than its message", info_def + Message(I(65) + U(1) + U(1000) + "ab"), "past the end"},
      {"list count past the end", RecordDef(65, "Holder", {{"Items", 66}}) + ListDef(66, "[]pack.Pair", 67) +
                                      RecordDef(67, "Pair", {{"A", 2}}) + Message(I(65) + U(1) + U(1ull << 40) + U(0)),
       "past the end"},
      {"undefined value type", Message(I(77) + U(0)), "undefined type id 77"},
      {"undefined field type", RecordDef(65, "MetaInfo", {{"Id", 99}}) + Message(I(65) + U(1) + U(0) + U(0)),
       "undefined type id 99"},
      {"duplicate definition", info_def + info_def, "duplicate type id 65"},
      {"predefined id redefined", RecordDef(6, "MetaInfo", {}), "predefined"},
      {"field number past the record", info_def + Message(I(65) + U(2) + U(0)), "out of range"},
      {"extra bytes in value", info_def + Message(I(65) + U(0) + U(0)), "extra data"},
      {"value of a list type", ListDef(65, "[]int", 2) + Message(I(65) + U(0)), "not a record"},
      {"zero-length message", U(0), "empty message"},
      {"bad integer length byte", info_def + Message(I(65) + U(1) + "\xf0"), "invalid unsigned integer"},
  };
  for (const Case& c : cases) {
    MetaInfo info;
    Error err = DecodeOne(c.stream, &info);
    // The message is compared, not just the failure, so a stream refused for another reason than
    // the intended one fails the test.
    EXPECT_NE(err.Text().find(c.want), std::string::npos) << c.name << ": got '" << err.Text() << "'";
  }
}

TEST(RecordStream, EveryPrefixAndByteFlipOfTheExampleIsHandled) {
  const std::string example = Unhex(kExampleHex);
  // The value is the last message, so any cut leaves it incomplete or absent, even one that falls
  // exactly between two messages.
  for (size_t n = 0; n < example.size(); ++n) {
    Meta m;
    EXPECT_TRUE(DecodeOne(example.substr(0, n), &m)) << "prefix " << n;
  }
  for (size_t i = 0; i < example.size(); ++i) {
    // The three masks change the lowest bit, the highest bit and all bits. The highest one turns a
    // one-byte integer into a length byte and back, which shifts everything read after it.
    for (uint8_t flip : {0x01, 0x80, 0xff}) {
      std::string s = example;
      s[i] = static_cast<char>(s[i] ^ flip);
      Meta m;
      (void)DecodeOne(s, &m);  // must not crash; either outcome is fine
    }
  }
}

TEST(RecordStream, DeeplyNestedUnknownRecordsAreRefused) {
  // A record type that contains itself, nested far deeper than any real one.
  std::string s = RecordDef(65, "MetaInfo", {{"Loop", 66}}) + RecordDef(66, "Loop", {{"Next", 66}});
  std::string v = I(65);
  // The first step enters Loop and each further one enters Next, so 10000 records are open inside
  // MetaInfo. The 10001 zeros close them and MetaInfo itself, which leaves the stream well formed:
  // depth is the only reason to refuse it.
  for (int i = 0; i < 10000; ++i) v += U(1);
  v += std::string(10001, '\0');
  s += Message(v);
  MetaInfo info;
  Error err = DecodeOne(s, &info);
  EXPECT_NE(err.Text().find("nested too deeply"), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace nubrix::pack
