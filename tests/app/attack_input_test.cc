// Every reader of JSON from outside, fed documents nested to the limit, one
// level past it, and as deep as the frame that used to end the agent: each
// reader takes the first, refuses the others as malformed input, and
// nothing on the way recurses deeper than the limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/json_depth.h"
#include "game/descriptor/descriptor.h"
#include "game/descriptor/game_config.h"
#include "installer/setup_config.h"
#include "net/jsonrpc.h"
#include "pack/patch_format/patch_manifest.h"
#include "settings/config.h"
#include "tools/json_read.h"
#include "updater/update_info.h"
#include "ws/protocol.h"

namespace nubrix {
namespace {

namespace fs = std::filesystem;

// A document of the reader's shape whose arrays and objects nest `depth`
// levels in all: `head` opens the record's own levels and `tail` closes
// them; nested arrays fill the rest.
std::string Nested(const std::string& head, const std::string& tail, size_t depth) {
  size_t own = 0;  // the levels `head` leaves open
  for (char c : head) own += (c == '[' || c == '{') ? 1 : (c == ']' || c == '}') ? -1 : 0;
  const size_t arrays = depth > own ? depth - own : 0;
  return head + std::string(arrays, '[') + std::string(arrays, ']') + tail;
}

class TempFile {
 public:
  TempFile() : path_(fs::temp_directory_path() / ("nbx-attack-json-" + std::to_string(::getpid()))) {}
  ~TempFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  std::string Write(const std::string& text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    return path_.string();
  }

 private:
  fs::path path_;
};

struct Reader {
  const char* what;
  std::string head, tail;
  std::function<Error(const std::string&)> read;
};

std::vector<Reader> Readers(TempFile& file) {
  return {
      {"remote-control frame",
       R"({"Action":"receivedData","From":0,"Data":{"action":"get_info","id":1,"data":{"pid":1,"x":)", "}}}",
       [](const std::string& t) {
         auto [p, err] = ws::DecodeRequestPacket(t);
         if (err) return err;
         // What the command then reads from the raw data.
         return ws::DecodePidRequest(p.Data.Data).err;
       }},
      {"RPC answer (authentication, advertising, remote log)", R"({"jsonrpc":"2.0","id":1,"result":{"x":)", "}}",
       [](const std::string& t) { return tools::ParseJsonRpcResponse(t).err; }},
      {"RPC result record, telemetry message", R"({"action":"open_url","data":)", "}",
       [](const std::string& t) { return tools::ParseJson(t).err; }},
      {"game descriptor", R"({"pid":1,"launch":[],"install":{"id":"b1","directory":"G"},"extra":)", "}",
       [](const std::string& t) { return game::ParseDistributionConfig(t).err; }},
      {"update information", R"({"id":"7","hash":"ab","extra":)", "}",
       [](const std::string& t) { return updater::DecodeInfo(t).err; }},
      {"custom configuration", R"({"endpoints":{"api":"https://x"},"extra":)", "}",
       [](const std::string& t) {
         settings::Config c;
         return c.setData(t);
       }},
      {"patch description", R"({"source-id":"a","target-id":"b","extra":)", "}",
       [](const std::string& t) { return pack::PatchDescription::FromJson(t).err; }},
      {"launch point of another installer", R"({"pid":1,"provider":"x","extra":)", "}",
       [](const std::string& t) { return game::ParseLaunchPointConfig(t).err; }},
      {"preparation state in the game folder", R"({"launch-config":"","extra":)", "}",
       [&file](const std::string& t) {
         game::Config c;
         return c.Load(file.Write(t));
       }},
      {"shortcut settings in the game folder", R"({"link-url":"x","extra":)", "}",
       [&file](const std::string& t) {
         installer::SetupConfig c;
         return c.Load(file.Write(t));
       }},
  };
}

bool RefusedForDepth(const Error& err) { return err && err.Text().find("nesting deeper than") != std::string::npos; }

TEST(AttackJsonNesting, EveryOutsideReaderStopsAtTheLimit) {
  ASSERT_EQ(JsonMaxDepth(), kDefaultJsonMaxDepth);
  TempFile file;
  for (const Reader& r : Readers(file)) {
    SCOPED_TRACE(r.what);
    const Error at_limit = r.read(Nested(r.head, r.tail, kDefaultJsonMaxDepth));
    EXPECT_FALSE(at_limit) << at_limit.Text();
    EXPECT_TRUE(RefusedForDepth(r.read(Nested(r.head, r.tail, kDefaultJsonMaxDepth + 1))));
    // The frame of the audit: 100 000 levels in about 200 KB.
    EXPECT_TRUE(RefusedForDepth(r.read(Nested(r.head, r.tail, 100'000))));
  }
}

TEST(AttackJsonNesting, TheLimitIsASetting) {
  TempFile file;
  SetJsonMaxDepth(16);
  for (const Reader& r : Readers(file)) {
    SCOPED_TRACE(r.what);
    EXPECT_FALSE(RefusedForDepth(r.read(Nested(r.head, r.tail, 16))));
    EXPECT_TRUE(RefusedForDepth(r.read(Nested(r.head, r.tail, 17))));
  }
  SetJsonMaxDepth(1);  // held to the smallest sensible limit
  EXPECT_EQ(JsonMaxDepth(), kMinJsonMaxDepth);
  SetJsonMaxDepth(kDefaultJsonMaxDepth);
}

TEST(AttackJsonNesting, BracketsInsideStringsDoNotCount) {
  EXPECT_EQ(JsonNestingDepth(R"({"a":"[[[[{{{{\"[[[["})", SIZE_MAX), 1u);
  EXPECT_EQ(JsonNestingDepth(R"([[],[[]],"\\",[[[]]]])", SIZE_MAX), 4u);
  EXPECT_EQ(JsonNestingDepth("]]]][[", SIZE_MAX), 2u);  // not JSON: the parser refuses it
  EXPECT_EQ(JsonNestingDepth(std::string(1'000'000, '['), 200), 201u);  // stops early
}

}  // namespace
}  // namespace nubrix
