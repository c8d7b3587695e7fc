#include "tools/stat_io.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace nubrix::tools {
namespace {

// Plays back a fixed list of read results.
class ScriptedReader : public Reader {
 public:
  explicit ScriptedReader(std::deque<Result<size_t>> script) : script_(std::move(script)) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (script_.empty()) return size_t{0};
    Result<size_t> r = script_.front();
    script_.pop_front();
    return r;
  }

 private:
  std::deque<Result<size_t>> script_;
};

TEST(StatIo, ReaderReportsEveryCountAndPassesErrorsThrough) {
  ScriptedReader inner({size_t{5}, size_t{0}, Result<size_t>(3, Error("unexpected EOF"))});
  std::vector<uint64_t> seen;
  StatReader reader(inner, [&](uint64_t n) { seen.push_back(n); });
  uint8_t buf[8];
  EXPECT_EQ(reader.Read(buf).value, 5u);
  EXPECT_EQ(reader.Read(buf).value, 0u);
  Result<size_t> last = reader.Read(buf);
  EXPECT_EQ(last.value, 3u);
  EXPECT_EQ(last.err.Text(), "unexpected EOF");
  EXPECT_EQ(seen, (std::vector<uint64_t>{5, 0, 3}));
}

TEST(StatIo, WriterCountsAndDiscards) {
  uint64_t total = 0;
  StatWriter writer([&](uint64_t n) { total += n; });
  std::vector<uint8_t> data(1000, 1);
  for (int i = 0; i < 3; ++i) {
    Result<size_t> r = writer.Write(data);
    EXPECT_EQ(r.value, data.size());
    EXPECT_FALSE(r.err);
  }
  EXPECT_EQ(total, 3000u);
}

}  // namespace
}  // namespace nubrix::tools
