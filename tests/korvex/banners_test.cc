#include "korvex/banners.h"

#include <gtest/gtest.h>

#include "log_capture.h"

namespace nubrix::korvex {
namespace {

constexpr char kClick[] = "https://click.nubrix.example/?c=%s&k=%s";
constexpr char kImage[] = "https://img.nubrix.example/%s";

ws::Banner B(std::string view, std::string behavior, std::string campaign = "c", std::string path = "p.png",
             std::string text = "", uint16_t pid = 0) {
  return ws::Banner{std::move(view), std::move(behavior), std::move(campaign), std::move(path), std::move(text), pid};
}

TEST(SortBanners, EachKindKeepsItsOrderAndOtherBehavioursAreDropped) {
  const std::vector<ws::Banner> in = {
      B("t1", "toast", "camp", "a/1.png", "first toast"),
      B("w1", "window", "camp", "w.png"),
      B("x", "Window"),  // behaviours match exactly
      B("t2", "toast", "camp", "a/2.png", "second toast"),
      B("y", ""),
      B("g1", "game-downloaded", "camp", "g.png", "ready", 12),
      B("z", "popup"),
  };
  SortedBanners out = SortBanners(in, kClick, kImage);

  ASSERT_EQ(out.window.size(), 1u);
  EXPECT_EQ(out.window[0].ViewId, "w1");
  EXPECT_EQ(out.window[0].ImageUrl, "https://img.nubrix.example/w.png");
  EXPECT_EQ(out.window[0].HrefUrl, "https://click.nubrix.example/?c=camp&k=w1");

  ASSERT_EQ(out.toast.size(), 2u);
  EXPECT_EQ(out.toast[0].ViewId, "t1");
  EXPECT_EQ(out.toast[0].Text, "first toast");
  EXPECT_EQ(out.toast[1].ViewId, "t2");
  EXPECT_EQ(out.toast[1].ImageUrl, "https://img.nubrix.example/a/2.png");  // path inserted as it is

  ASSERT_EQ(out.gameDownloaded.size(), 1u);
  EXPECT_EQ(out.gameDownloaded[0].Pid, 12);
  EXPECT_EQ(out.gameDownloaded[0].Text, "ready");
  EXPECT_EQ(out.gameDownloaded[0].Game, "");
}

TEST(SortBanners, CampaignAndViewIdAreQueryEscapedInTheClickLink) {
  const struct {
    std::string campaign, view, href;
  } cases[] = {
      {"summer sale & more", "v 1", "https://click.nubrix.example/?c=summer+sale+%26+more&k=v+1"},
      {"a=b?c#d", "k&c=evil", "https://click.nubrix.example/?c=a%3Db%3Fc%23d&k=k%26c%3Devil"},
      {"Ünï", "7", "https://click.nubrix.example/?c=%C3%9Cn%C3%AF&k=7"},
  };
  for (const auto& c : cases) {
    SortedBanners out = SortBanners({B(c.view, "window", c.campaign)}, kClick, kImage);
    ASSERT_EQ(out.window.size(), 1u) << c.campaign;
    EXPECT_EQ(out.window[0].HrefUrl, c.href);
  }
}

TEST(SortBanners, ABannerWhoseLinkIsNotAWebAddressIsSkippedWithALogLine) {
  net::testing::LogCapture log;
  // A configuration whose image format is the bare path lets the service
  // choose the scheme; a path with a line break could forge markup.
  const struct {
    std::string click, image, path;
    size_t toasts;  // the "ok.png" toast beside it, built with the same formats
  } cases[] = {
      {kClick, "%s", "file:///etc/passwd", 0},
      {kClick, "%s", "javascript:alert(1)", 0},
      {kClick, "%s", "//img.example/x.png", 0},
      {kClick, kImage, "x.png\nextra", 1},
      {kClick, kImage, "x y.png", 1},
      {"%s%s", kImage, "x.png", 0},  // the click link would be "cv"
  };
  for (const auto& c : cases) {
    log.Clear();
    SortedBanners out = SortBanners({B("v", "window", "c", c.path), B("ok", "toast", "c", "ok.png")}, c.click, c.image);
    EXPECT_TRUE(out.window.empty()) << c.path;
    EXPECT_EQ(out.toast.size(), c.toasts) << c.path;
    ASSERT_FALSE(log.Lines().empty()) << c.path;
    EXPECT_NE(log.Lines()[0].find("[ERROR] Banner \"v\" skipped"), std::string::npos) << log.Lines()[0];
  }
  // The same with web links passes.
  SortedBanners out = SortBanners({B("v", "window", "c", "https://cdn.example/x.png")}, kClick, "%s");
  EXPECT_EQ(out.window.size(), 1u);
}

TEST(IsWebLink, OnlyHttpAndHttpsWithAHostAndNoBlanks) {
  const std::pair<const char*, bool> cases[] = {
      {"https://a.example/x", true}, {"HTTP://a.example", true},     {"http://a:8080/?q=1", true},
      {"ftp://a.example", false},    {"https:///x", false},          {"https://", false},
      {"file:///etc", false},        {"https://a b", false},         {"https://a\tb", false},
      {"https://a\x7f", false},      {"javascript:alert(1)", false}, {"", false},
      {"https:a.example", false},
  };
  for (auto [url, want] : cases) EXPECT_EQ(IsWebLink(url), want) << url;
}

}  // namespace
}  // namespace nubrix::korvex
