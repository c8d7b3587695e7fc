#include "pack/content_pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "pack/content_file.h"
#include "content_fake_http.h"
#include "content_test_package.h"

namespace nubrix::pack {
namespace {

using testing::BuildPackage;
using testing::CountingProgress;
using testing::FakeHttp;
using testing::Fault;
using testing::FileSpec;
using testing::Package;
using testing::RandomBytes;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr char kUrl[] = "https://cdn.test/7/b1/linux-amd64.contents";
constexpr uint32_t kChunk = 4096;

// Half random (incompressible), half repetitive, with an empty file and
// nested folders.
std::vector<FileSpec> SampleFiles() {
  return {
      {"a.bin", RandomBytes(3 * kChunk + 100, 1), 1600000001},
      {"sub/b.txt", std::string(2 * kChunk + 7, 'x'), 1600000002},
      {"sub/deeper/c.bin", RandomBytes(kChunk, 3), 1600000003},
      {"empty.dat", "", 1600000004},
      {"d.bin", RandomBytes(5 * kChunk + 1, 5), 1600000005},
  };
}

void ExpectSameTree(const std::vector<FileSpec>& files, const TempDir& dir) {
  for (const FileSpec& f : files) {
    auto p = dir.path() / f.path;
    ASSERT_TRUE(std::filesystem::exists(p)) << f.path;
    EXPECT_EQ(ReadFile(p), f.data) << f.path;
  }
}

PipelineOptions Fast() {
  PipelineOptions o;
  o.group_window = std::chrono::milliseconds(20);
  o.supervisor_tick = std::chrono::milliseconds(200);
  return o;
}

uint64_t ServedBytes(FakeHttp& http) {
  uint64_t n = 0;
  for (auto& r : http.Ranges()) n += r.end - r.begin;
  return n;
}

TEST(ContentPipelineTest, FreshInstallIsByteIdenticalWithTimesAndFetchesEachByteOnce) {
  auto files = SampleFiles();
  Package pkg = BuildPackage(files, kChunk);
  FakeHttp http;
  http.Serve(kUrl, pkg.contents);
  TempDir dir;
  CountingProgress progress;
  std::stop_source ctx;
  Error err = DecompressFiles(ctx.get_token(), http, &progress, pkg.meta, (dir.path() / "game").string(),
                              kUrl, Fast());
  ASSERT_FALSE(err) << err.Text();
  TempDir* d = &dir;
  for (const FileSpec& f : files) {
    auto p = d->path() / "game" / f.path;
    EXPECT_EQ(ReadFile(p), f.data) << f.path;
    if (!f.data.empty()) {
      struct stat st;
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, f.time) << f.path;
    }
  }
  EXPECT_EQ(ServedBytes(http), pkg.contents.size());
  EXPECT_EQ(progress.written.load(), pkg.meta.Info.SizeUncompressed);
  EXPECT_EQ(progress.received.load(), pkg.contents.size());
  EXPECT_EQ(progress.verified.load(), 0u);
}

TEST(ContentPipelineTest, CheckFetchesOnlyFromTheFirstDamagedChunk) {
  auto files = SampleFiles();
  Package pkg = BuildPackage(files, kChunk);
  const MetaEntry& a = pkg.meta.Entries[0];  // 4 chunks
  const MetaEntry& d = pkg.meta.Entries[4];  // 6 chunks

  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    // Expected ranges served, as (entry, first chunk) pairs.
    std::vector<std::pair<const MetaEntry*, size_t>> fetched;
    uint64_t verified;
  };
  std::vector<Case> cases = {
      {"intact", [](auto&) {}, {}, pkg.meta.Info.SizeUncompressed},
      {"third chunk flipped",
       [&](const std::filesystem::path& root) {
         std::string s = files[0].data;
         s[2 * kChunk + 5] ^= 0x40;
         WriteFile(root / "a.bin", s);
       },
       {{&a, 2}},
       pkg.meta.Info.SizeUncompressed - a.GetUncompressedSize(2)},
      {"longer than the manifest is cut back without a fetch",
       [&](const std::filesystem::path& root) { WriteFile(root / "d.bin", files[4].data + "tail"); },
       {},
       pkg.meta.Info.SizeUncompressed},
      {"short file resumes at its partial chunk",
       [&](const std::filesystem::path& root) {
         WriteFile(root / "d.bin", files[4].data.substr(0, 3 * kChunk + 10));
       },
       {{&d, 3}},
       pkg.meta.Info.SizeUncompressed - d.GetUncompressedSize(3)},
      {"missing file is fetched whole",
       [&](const std::filesystem::path& root) { std::filesystem::remove(root / "a.bin"); },
       {{&a, 0}},
       pkg.meta.Info.SizeUncompressed - a.SizeUncompressed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const FileSpec& f : files) WriteFile(dir.path() / f.path, f.data);
    c.damage(dir.path());
    FakeHttp http;
    http.Serve(kUrl, pkg.contents);
    CountingProgress progress;
    std::stop_source ctx;
    Error err = DecompressFiles(ctx.get_token(), http, &progress, pkg.meta, dir.str(), kUrl, Fast());
    ASSERT_FALSE(err) << err.Text();
    ExpectSameTree(files, dir);
    auto ranges = http.Ranges();
    ASSERT_EQ(ranges.size(), c.fetched.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      const MetaEntry* e = c.fetched[i].first;
      EXPECT_EQ(ranges[i].begin, e->Chunks[c.fetched[i].second].PackOffset);
      EXPECT_EQ(ranges[i].end, e->Chunks.back().PackOffset + e->Chunks.back().SizeCompressed);
    }
    EXPECT_EQ(progress.verified.load(), c.verified);
  }
}

TEST(ContentPipelineTest, NetworkFaultsAreRetriedUntilTheFolderIsComplete) {
  auto files = SampleFiles();
  Package pkg = BuildPackage(files, kChunk);
  for (Fault fault : {Fault::kStatus500, Fault::kIgnoreRange, Fault::kWrongLength, Fault::kDropMidBody}) {
    SCOPED_TRACE(static_cast<int>(fault));
    FakeHttp http;
    http.Serve(kUrl, pkg.contents);
    http.SetFaults([fault](int n) { return n < 3 ? fault : Fault::kNone; });
    TempDir dir;
    // With the first file in place no request covers the whole contents
    // file, so a server that ignores ranges is noticed.
    WriteFile(dir.path() / files[0].path, files[0].data);
    std::stop_source ctx;
    Error err = DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, Fast());
    ASSERT_FALSE(err) << err.Text();
    ExpectSameTree(files, dir);
    EXPECT_GE(http.Requests(), 4);
  }
}

TEST(ContentPipelineTest, CorruptContentIsFetchedAgainFromTheFileStart) {
  auto files = SampleFiles();
  Package pkg = BuildPackage(files, kChunk);
  FakeHttp http;
  http.Serve(kUrl, pkg.contents);
  // The first response has one byte flipped in its middle.
  http.SetFaults([](int n) { return n == 0 ? Fault::kCorruptByte : Fault::kNone; });
  TempDir dir;
  std::stop_source ctx;
  Error err = DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, Fast());
  ASSERT_FALSE(err) << err.Text();
  ExpectSameTree(files, dir);
  // The file holding the flipped byte is fetched again from its start.
  uint64_t middle = pkg.contents.size() / 2;
  const MetaEntry* hit = nullptr;
  for (const MetaEntry& e : pkg.meta.Entries) {
    if (!e.Chunks.empty() && e.Chunks.front().PackOffset <= middle &&
        middle < e.Chunks.back().PackOffset + e.Chunks.back().SizeCompressed) {
      hit = &e;
    }
  }
  ASSERT_NE(hit, nullptr);
  auto ranges = http.Ranges();
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[1].begin, hit->Chunks.front().PackOffset);
  EXPECT_GE(http.Requests(), 2);
}

TEST(ContentPipelineTest, EmptyManifestAndEmptyFilesNeedNoNetwork) {
  FakeHttp http;
  TempDir dir;
  std::stop_source ctx;
  Meta empty;
  ASSERT_FALSE(DecompressFiles(ctx.get_token(), http, nullptr, empty, dir.str(), kUrl, Fast()));
  Package pkg = BuildPackage({{"e1", ""}, {"x/e2", ""}}, kChunk);
  ASSERT_FALSE(DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, Fast()));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "e1"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "x" / "e2"));
  EXPECT_EQ(http.Requests(), 0);
}

TEST(ContentPipelineTest, AdjacentFilesShareOneRequestOnlyInContentsOrder) {
  std::vector<FileSpec> files = {{"f1", RandomBytes(1000, 1)}, {"f2", RandomBytes(1000, 2)}};
  Package pkg = BuildPackage(files, kChunk);
  PipelineOptions wide;
  wide.group_window = std::chrono::milliseconds(2000);
  {
    FakeHttp http;
    http.Serve(kUrl, pkg.contents);
    TempDir dir;
    std::stop_source ctx;
    ASSERT_FALSE(DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, wide));
    EXPECT_EQ(http.Requests(), 1);
    ExpectSameTree(files, dir);
  }
  {
    Meta reversed = pkg.meta;
    std::swap(reversed.Entries[0], reversed.Entries[1]);
    FakeHttp http;
    http.Serve(kUrl, pkg.contents);
    TempDir dir;
    std::stop_source ctx;
    ASSERT_FALSE(DecompressFiles(ctx.get_token(), http, nullptr, reversed, dir.str(), kUrl, wide));
    EXPECT_EQ(http.Requests(), 2);
    ExpectSameTree(files, dir);
  }
}

TEST(ContentPipelineTest, CancellationEndsWithCancelErrorAndALaterRunResumes) {
  auto files = SampleFiles();
  Package pkg = BuildPackage(files, kChunk);
  FakeHttp http;
  http.Serve(kUrl, pkg.contents);
  // Every request hangs until cancelled.
  http.SetFaults([](int) { return Fault::kStall; });
  TempDir dir;
  std::stop_source ctx;
  std::jthread canceller([&] {
    while (http.Requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ctx.request_stop();
  });
  Error err = DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, Fast());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is<CancelError>());
  EXPECT_EQ(err.Text(), "canceled");

  http.SetFaults(nullptr);
  std::stop_source ctx2;
  ASSERT_FALSE(DecompressFiles(ctx2.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, Fast()));
  ExpectSameTree(files, dir);
}

TEST(ContentPipelineTest, FullDiskEndsTheTaskInsteadOfRetrying) {
  std::vector<FileSpec> files = {{"ok.bin", RandomBytes(5000, 1)}, {"full.bin", RandomBytes(5000, 2)}};
  Package pkg = BuildPackage(files, kChunk);
  FakeHttp http;
  http.Serve(kUrl, pkg.contents);
  TempDir dir;
  // Every write to /dev/full fails with ENOSPC.
  std::filesystem::create_symlink("/dev/full", dir.path() / "full.bin");
  std::stop_source ctx;
  Error err = DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, Fast());
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsNoSpaceError(err)) << err.Text();
  EXPECT_LE(http.Requests(), 2);
}

TEST(ContentFileTest, FatalErrorsAreRecognisedByCodeAndByText) {
  struct Case {
    Error err;
    bool no_space;
    bool denied;
  };
  const Case cases[] = {
      {Error("write x: No space left on device", SysError{ENOSPC}), true, false},
      {Error("open x: Permission denied", SysError{EACCES}), false, true},
      {Error("open x: Operation not permitted", SysError{EPERM}), false, true},
      {Error("write x: Input/output error", SysError{EIO}), false, false},
      {Error("There is not enough space on the disk."), true, false},
      {Error("Access is denied."), false, true},
      {Error("invalid chunk hash"), false, false},
      {Error(), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNoSpaceError(c.err), c.no_space) << c.err.Text();
    EXPECT_EQ(IsAccessDeniedError(c.err), c.denied) << c.err.Text();
  }
  // Wrapping keeps the kind.
  EXPECT_TRUE(IsNoSpaceError(Error("w", SysError{ENOSPC}).Wrap("download")));
}

}  // namespace
}  // namespace nubrix::pack

namespace nubrix::pack {
namespace {

// Keeps every log line's format, so tests can look for the pipeline's lines.
class FormatLog : public log::Logger {
 public:
  void Write(uint8_t level, std::string_view format, std::span<const FmtArg>) override {
    std::lock_guard lk(mu_);
    lines_.emplace_back(format);
  }
  int Count(std::string_view format) {
    std::lock_guard lk(mu_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), format));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(ContentPipelineTest, ManyFailuresWithoutProgressSwitchProblemModeOn) {
  static auto* capture = [] {
    auto l = std::make_shared<FormatLog>();
    log::Process().Add(l);
    return l.get();
  }();
  std::vector<FileSpec> files;
  for (int i = 0; i < 5; ++i) files.push_back({"f" + std::to_string(i), RandomBytes(2000, i)});
  Package pkg = BuildPackage(files, kChunk);
  FakeHttp http;
  http.Serve(kUrl, pkg.contents);
  // Every request fails until well after the first supervisor tick.
  auto start = std::chrono::steady_clock::now();
  http.SetFaults([&](int) {
    return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1200) ? Fault::kStatus500
                                                                                       : Fault::kNone;
  });
  PipelineOptions o;
  o.group_window = std::chrono::milliseconds(1);
  o.supervisor_tick = std::chrono::milliseconds(500);
  TempDir dir;
  std::stop_source ctx;
  ASSERT_FALSE(DecompressFiles(ctx.get_token(), http, nullptr, pkg.meta, dir.str(), kUrl, o));
  ExpectSameTree(files, dir);
  EXPECT_GE(capture->Count("Download problems have begun"), 1);
}

}  // namespace
}  // namespace nubrix::pack
