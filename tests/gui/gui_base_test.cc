// The toolkit-free parts of the interface: the icon file view, the list
// models, banner paging, the settings window's buttons and the toast
// document.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include "gui/base/icon_dir.h"
#include "gui/base/models.h"
#include "gui/base/settings_form.h"
#include "gui/base/toast.h"
#include "settings/languages.h"
#include "settings/settings.h"
#include "tools/translations.h"

namespace nubrix::gui {
namespace {

std::vector<uint8_t> ReadArt(const std::string& name) {
  const char* src = std::getenv("NUBRIX_SOURCE_DIR");
  std::ifstream f(std::string(src ? src : ".") + "/src/gui/art/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(IconDir, BothIconsHoldTheSixSizesAsThirtyTwoBitImages) {
  for (const char* name : {"main.ico", "disconnected.ico"}) {
    std::vector<uint8_t> file = ReadArt(name);
    auto [dir, err] = IconDir::Parse(file);
    ASSERT_FALSE(err) << name << ": " << err.Text();
    EXPECT_EQ(dir.type(), 1) << name;
    std::vector<int> sizes;
    for (const IconDirEntry& e : dir.entries()) {
      sizes.push_back(e.width);
      EXPECT_EQ(e.width, e.height);
      EXPECT_EQ(e.bitCount, 32) << name << " " << int(e.width);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 32, 48, 64, 128})) << name;

    auto [image, ierr] = dir.GetIconImage(16, 16);
    ASSERT_FALSE(ierr);
    const IconDirEntry& e16 = dir.entries()[0];
    EXPECT_EQ(image.data(), file.data() + e16.offset);
    EXPECT_EQ(image.size(), e16.size);
    EXPECT_EQ(dir.GetIconImage(24, 24).err.Text(), "not found");
    EXPECT_EQ(dir.GetIconImage(16, 22).err.Text(), "not found");
  }
}

TEST(IconDir, EntriesThatPointOutsideTheFileAreRefused) {
  // Header (0, 1, 1) and one 16x16 entry of 8 bytes at offset 22.
  std::vector<uint8_t> file = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 8, 0, 0, 0, 22, 0, 0, 0};
  file.resize(30, 0xAB);
  auto [dir, err] = IconDir::Parse(file);
  ASSERT_FALSE(err);
  EXPECT_EQ(dir.GetIconImage(16, 16).value.size(), 8u);

  std::vector<uint8_t> cut(file.begin(), file.end() - 1);  // image one byte short
  EXPECT_TRUE(IconDir::Parse(cut).err);
  std::vector<uint8_t> huge_count = {0, 0, 1, 0, 0xff, 0xff};
  EXPECT_TRUE(IconDir::Parse(huge_count).err);
  EXPECT_TRUE(IconDir::Parse(std::vector<uint8_t>{0, 0, 1}).err);
  // Offset plus size past 32 bits must not wrap around into the file.
  std::vector<uint8_t> wrap = file;
  wrap[14] = 0xff, wrap[15] = 0xff, wrap[16] = 0xff, wrap[17] = 0xff;
  EXPECT_TRUE(IconDir::Parse(wrap).err);
}

TEST(IconDir, ASingleImageFileCarriesTheEntryAndItsBytes) {
  std::vector<uint8_t> file = ReadArt("main.ico");
  auto [dir, err] = IconDir::Parse(file);
  ASSERT_FALSE(err);
  auto [image, ierr] = dir.GetIconImage(16, 16);
  ASSERT_FALSE(ierr);
  std::vector<uint8_t> one = SingleImageIconFile(dir.entries()[0], image);
  auto [again, aerr] = IconDir::Parse(one);
  ASSERT_FALSE(aerr);
  ASSERT_EQ(again.count(), 1u);
  auto [copy, cerr] = again.GetIconImage(16, 16);
  ASSERT_FALSE(cerr);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), image.begin(), image.end()));
}

TEST(LocaleModel, FindsCodesAndLabelsByRow) {
  LocaleModel m({{"English", "en_US"}, {"Deutsch", "de_DE"}, {"Deutsch (again)", "de_DE"}});
  EXPECT_EQ(m.ItemCount(), 3);
  EXPECT_EQ(m.Value(1), "Deutsch");
  EXPECT_EQ(m.GetIndexByValue("de_DE"), 1);  // the first of two
  EXPECT_EQ(m.GetIndexByValue("xx_XX"), -1);
  EXPECT_EQ(m.GetValueByIndex(0).value, "en_US");
  for (int bad : {-1, 3}) EXPECT_EQ(m.GetValueByIndex(bad).err.Text(), "not found") << bad;
}

// Dates as the player's calendar shows them, whether the service sends
// seconds or milliseconds.
TEST(AccountsModel, ShowsTheLinkDateAsALocalDate) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  AccountsModel m;
  m.SetAccounts({{7, "alice", 0, 1799082000}, {8, "bob", 0, 1799082000123}, {9, "carol", 0, 0}});
  EXPECT_EQ(m.Value(0), "alice (7) 2027-01-04 17:00");
  EXPECT_EQ(m.Value(1), "bob (8) 2027-01-04 17:00");
  EXPECT_EQ(m.Value(2), "carol (9) ");
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  EXPECT_EQ(m.Value(0), "alice (7) 2027-01-05 02:00");
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(AccountsModel, RemovingTheSecondOfThreeKeepsTheOthersInOrder) {
  AccountsModel m;
  m.SetAccounts({{7, "alice", 1, 100}, {8, "bob", 2, 200}, {9, "carol", 3, 300}});
  EXPECT_EQ(m.Value(0).rfind("alice (7) 1970-01-0", 0), 0u) << m.Value(0);
  auto [row, err] = m.RemoveByUid(8);
  ASSERT_FALSE(err);
  EXPECT_EQ(row, 1);
  ASSERT_EQ(m.ItemCount(), 2);
  EXPECT_EQ(m.GetAccountByIndex(0).value.Login, "alice");
  EXPECT_EQ(m.GetAccountByIndex(1).value.Login, "carol");
  EXPECT_EQ(m.RemoveByUid(8).err.Text(), "not found");
  EXPECT_EQ(m.FindIndexByUid(8).value, -1);
  EXPECT_EQ(m.GetAccountByIndex(2).err.Text(), "not found");
}

TEST(BannerPager, ButtonsFollowTheCurrentBanner) {
  BannerPager one(1);
  EXPECT_FALSE(one.pagingVisible());
  EXPECT_TRUE(one.openCloses());
  EXPECT_FALSE(one.Next());

  BannerPager three(3);
  EXPECT_TRUE(three.pagingVisible());
  EXPECT_FALSE(three.openCloses());
  struct Step {
    bool next;  // else back
    bool moved;
    size_t current;
    bool back_on, next_on;
  };
  const Step steps[] = {
      {true, true, 1, true, true},  {true, true, 2, true, false}, {true, false, 2, true, false},
      {false, true, 1, true, true}, {false, true, 0, false, true}, {false, false, 0, false, true},
  };
  EXPECT_FALSE(three.backEnabled());
  EXPECT_TRUE(three.nextEnabled());
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    EXPECT_EQ(s.next ? three.Next() : three.Back(), s.moved) << "step " << i;
    EXPECT_EQ(three.current(), s.current) << "step " << i;
    EXPECT_EQ(three.backEnabled(), s.back_on) << "step " << i;
    EXPECT_EQ(three.nextEnabled(), s.next_on) << "step " << i;
  }
}

// Reads the toast document back with an XML reader: every value must come
// out exactly as it went in, whatever markup or script syntax it holds.
TEST(ToastXml, InsertedValuesStayCharacterData) {
  struct Case {
    std::string text, href, caption;
  };
  const Case cases[] = {
      {"Plain text", "https://nubrix.example/?c=a&k=b", "Open"},
      {"<b>bold</b> & \"quoted\" 'single'", "https://x.example/\"><script>", "<Open>"},
      {"end ]]> marker ]]]]>> twice", "https://x.example/?a=1&amp;b=2", "a]]>b"},
      {"$(Remove-Item C:\\) `whoami` ${env:PATH} @' '@", "https://x.example/$(calc)", "'; calc; '"},
      {"line\nbreak\ttab", "https://x.example/\n", "Öffnen 開く"},
  };
  for (const Case& c : cases) {
    Toast t;
    t.Text = c.text;
    t.HrefUrl = c.href;
    t.ButtonCaption = c.caption;
    t.ImageLocalUrl = "file:///tmp/a&b.png";
    const std::string xml = BuildToastXml(t);
    QXmlStreamReader r(QString::fromStdString(xml));
    std::string text, launch, args, content, src, duration;
    while (!r.atEnd()) {
      if (r.readNext() != QXmlStreamReader::StartElement) continue;
      const auto name = r.name();
      if (name == u"toast") {
        launch = r.attributes().value(QStringLiteral("launch")).toString().toStdString();
        duration = r.attributes().value(QStringLiteral("duration")).toString().toStdString();
      } else if (name == u"image") {
        src = r.attributes().value(QStringLiteral("src")).toString().toStdString();
      } else if (name == u"action") {
        args = r.attributes().value(QStringLiteral("arguments")).toString().toStdString();
        content = r.attributes().value(QStringLiteral("content")).toString().toStdString();
      } else if (name == u"text") {
        text = r.readElementText().toStdString();
      }
    }
    ASSERT_FALSE(r.hasError()) << xml << ": " << r.errorString().toStdString();
    EXPECT_EQ(text, c.text) << xml;
    EXPECT_EQ(launch, c.href) << xml;
    EXPECT_EQ(args, c.href) << xml;
    EXPECT_EQ(content, c.caption) << xml;
    EXPECT_EQ(src, "file:///tmp/a&b.png");
    EXPECT_EQ(duration, "long");
  }
}

TEST(ToastXml, TheLinksAmpersandIsEscaped) {
  Toast t;
  t.HrefUrl = "https://x.example/?c=1&k=2";
  t.LongDuration = false;
  const std::string xml = BuildToastXml(t);
  EXPECT_NE(xml.find("launch=\"https://x.example/?c=1&amp;k=2\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("duration=\"short\""), std::string::npos) << xml;
}

TEST(Pictures, OnlyPngAndJpegSignaturesPass) {
  struct Case {
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1a\n rest", 13), true},
      {std::string("\xff\xd8\xff\xe0 rest", 8), true},
      {"<html>404 Not Found</html>", false},
      {"GIF89a....", false},
      {std::string("\x89PNG", 4), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLikePngOrJpeg(c.bytes), c.ok) << c.bytes;
}

// The settings window's buttons: each case starts from the window's own
// data and one form, and says whether the window stays open and what the
// manager then reads.
TEST(SettingsForm, ConfirmTakesTheFormOnlyWhenItCanBeUsed) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nubrix-settings-form-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "plain-file") << "x"; }
  const LocaleModel locales(settings::GetLocaleItems());
  const int fr = locales.GetIndexByValue("fr_FR");
  korvex::FilterParams received;
  received.DisableNotifications = true;
  korvex::FilterParams changed = received;
  changed.DisableSpecialOffers = true;

  struct Case {
    const char* name;
    int index;
    fs::path games;
    std::optional<korvex::FilterParams> received;
    korvex::FilterParams form_filters;
    bool stays_open;
    bool filters_set;
    const char* limit = "0";  // the limit fields as typed
    const char* playing = "0";
    int limit_mb = 0;
    int playing_mb = 0;
  } cases[] = {
      {"all taken", fr, dir / "new games", received, changed, false, true},
      {"filters as the service sent them", fr, dir / "games", received, received, false, false},
      {"the service never answered", fr, dir / "games", std::nullopt, changed, false, false},
      {"no language row", -1, dir / "games", received, changed, true, false},
      {"a row past the list", locales.ItemCount(), dir / "games", received, changed, true, false},
      {"a folder under a file", fr, dir / "plain-file" / "games", received, changed, true, false},
      {"limits taken", fr, dir / "games", received, received, false, false, "20", "5", 20, 5},
      {"a limit that is no number", fr, dir / "games", received, received, true, false, "2.5", "0"},
      {"a negative limit", fr, dir / "games", received, received, true, false, "0", "-1"},
      {"an empty limit", fr, dir / "games", received, received, true, false, "", "0"},
      {"a limit too large", fr, dir / "games", received, received, true, false, "100001", "0"},
  };
  for (const Case& c : cases) {
    SettingsData data;
    data.Locale = "de_DE";
    data.GamesDir = "/old";
    data.AutoStart = true;
    data.DownloadLimit = 7;
    data.DownloadLimitPlaying = 3;
    SettingsForm form;
    form.DownloadLimit = c.limit;
    form.DownloadLimitPlaying = c.playing;
    form.LocaleIndex = c.index;
    form.GamesDir = c.games.string();
    form.AutoStart = false;
    form.Filters = c.form_filters;
    const bool stays_open = static_cast<bool>(ConfirmSettings(form, locales, c.received, data));
    EXPECT_EQ(stays_open, c.stays_open) << c.name;
    EXPECT_EQ(data.KorvexSettings.has_value(), c.filters_set) << c.name;
    if (c.stays_open) {
      EXPECT_EQ(data.Locale, "de_DE") << c.name;
      EXPECT_EQ(data.GamesDir, "/old") << c.name;
      EXPECT_TRUE(data.AutoStart) << c.name;
      EXPECT_EQ(data.DownloadLimit, 7) << c.name;
      EXPECT_EQ(data.DownloadLimitPlaying, 3) << c.name;
      continue;
    }
    EXPECT_EQ(data.Locale, "fr_FR") << c.name;
    EXPECT_EQ(data.GamesDir, c.games.string()) << c.name;
    EXPECT_TRUE(fs::is_directory(c.games)) << c.name;
    EXPECT_FALSE(data.AutoStart) << c.name;
    EXPECT_EQ(data.DownloadLimit, c.limit_mb) << c.name;
    EXPECT_EQ(data.DownloadLimitPlaying, c.playing_mb) << c.name;
    if (c.filters_set) {
      EXPECT_TRUE(data.KorvexSettings->Equals(changed)) << c.name;
    }
  }
  fs::remove_all(dir);
}

TEST(SettingsForm, CancelUndoesOnlyAPreviewOfAnotherLanguage) {
  const LocaleModel locales(settings::GetLocaleItems());
  SettingsData data;
  data.Locale = "de_DE";
  ASSERT_FALSE(settings::ApplyTranslations("de_DE"));
  const std::string german = tools::Translate("cancel");

  EXPECT_FALSE(UndoLanguagePreview(locales, locales.GetIndexByValue("de_DE"), data));
  ASSERT_TRUE(PreviewLanguage(locales, locales.GetIndexByValue("fr_FR")));
  ASSERT_NE(tools::Translate("cancel"), german);
  EXPECT_TRUE(UndoLanguagePreview(locales, locales.GetIndexByValue("fr_FR"), data));
  EXPECT_EQ(tools::Translate("cancel"), german);
  EXPECT_FALSE(PreviewLanguage(locales, -1));
  IgnoreError(settings::ApplyTranslations("en_US"), "later tests start from English");
}

}  // namespace
}  // namespace nubrix::gui
