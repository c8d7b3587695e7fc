// The settings window: language (previewed at once across the interface),
// games folder, which advertising messages to suppress, start with the
// session, download limits.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui/bus_pump.h"
#include "gui/folder_dialog.h"
#include "gui/gui_thread.h"
#include "gui/qt_models.h"
#include "gui/base/settings_form.h"
#include "gui/base/topics.h"
#include "gui/widgets.h"
#include "gui/base/dialogs.h"
#include "log/log.h"
#include "settings/settings.h"
#include "tools/translations.h"

namespace nubrix::gui {
namespace {

class SettingsWindow : public QWidget {
 public:
  SettingsWindow(SettingsData& data, event::Client client, std::stop_token ctx)
      : data_(data), client_(std::move(client)), locales_(LocaleModel(data.Locales), this) {
    setObjectName(QStringLiteral("settings-window"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* root = new QVBoxLayout(this);

    auto* top = new QHBoxLayout();
    language_label_ = new QLabel(this);
    language_ = new QComboBox(this);
    language_->setObjectName(QStringLiteral("language"));
    language_->setModel(&locales_);
    version_ = new QLabel(this);
    top->addWidget(language_label_);
    top->addWidget(language_);
    top->addStretch(1);
    top->addWidget(version_);
    root->addLayout(top);
    root->addWidget(HorizontalLine(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 16, 0);
    column->setAlignment(Qt::AlignTop);

    games_dir_group_ = new QGroupBox(inner);
    auto* dir_row = new QHBoxLayout(games_dir_group_);
    games_dir_ = new QLineEdit(games_dir_group_);
    games_dir_->setObjectName(QStringLiteral("games-dir"));
    change_dir_ = new QPushButton(games_dir_group_);
    change_dir_->setObjectName(QStringLiteral("change-dir"));
    dir_row->addWidget(games_dir_);
    dir_row->addWidget(change_dir_);
    column->addWidget(games_dir_group_);

    dont_show_group_ = new QGroupBox(inner);
    dont_show_group_->setObjectName(QStringLiteral("dont-show"));
    dont_show_group_->setEnabled(false);
    auto* filters = new QVBoxLayout(dont_show_group_);
    notifications_ = new QCheckBox(dont_show_group_);
    notifications_->setObjectName(QStringLiteral("notifications"));
    advertisement_ = new QCheckBox(dont_show_group_);
    advertisement_->setObjectName(QStringLiteral("advertisement"));
    special_offers_ = new QCheckBox(dont_show_group_);
    special_offers_->setObjectName(QStringLiteral("special-offers"));
    filters->addWidget(notifications_);
    filters->addWidget(advertisement_);
    filters->addWidget(special_offers_);
    filters->addStretch(1);
    column->addWidget(dont_show_group_);

    other_group_ = new QGroupBox(inner);
    auto* other = new QVBoxLayout(other_group_);
    auto_start_ = new QCheckBox(other_group_);
    auto_start_->setObjectName(QStringLiteral("auto-start"));
    other->addWidget(auto_start_);
    auto limit_row = [&](QLabel*& label, QSpinBox*& box, const char* name) {
      auto* row = new QHBoxLayout();
      label = new QLabel(other_group_);
      box = new QSpinBox(other_group_);
      box->setObjectName(QString::fromLatin1(name));
      box->setRange(0, settings::kMaxDownloadLimit);
      row->addWidget(label, 1);
      row->addWidget(box);
      other->addLayout(row);
    };
    limit_row(download_limit_label_, download_limit_, "download-limit");
    limit_row(download_limit_playing_label_, download_limit_playing_, "download-limit-playing");
    other->addStretch(1);
    column->addWidget(other_group_);
    scroll->setWidget(inner);
    root->addWidget(scroll, 1);
    root->addWidget(HorizontalLine(this));

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    confirm_ = new QPushButton(this);
    confirm_->setObjectName(QStringLiteral("confirm"));
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    buttons->addWidget(confirm_);
    buttons->addWidget(cancel_);
    root->addLayout(buttons);

    PlaceSmallWindow(this, 600, 400);
    Relabel();

    language_->setCurrentIndex(locales_.model().GetIndexByValue(data_.Locale));
    games_dir_->setText(QString::fromStdString(data_.GamesDir));
    auto_start_->setChecked(data_.AutoStart);
    download_limit_->setValue(data_.DownloadLimit);
    download_limit_playing_->setValue(data_.DownloadLimitPlaying);

    connect(language_, &QComboBox::currentIndexChanged, this, [this](int i) { Preview(i); });
    connect(change_dir_, &QPushButton::clicked, this, [this] { ChangeDir(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { Confirm(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });

    event::Inbox<event::NoData> translate(1);
    event::Inbox<nubrix::korvex::FilterParams> filters_in(1);
    client_.Subscribe(topics::gui::kTranslate, translate);
    client_.Subscribe(topics::gui_settings::kKorvexSettings, filters_in);
    pump_.Add<event::NoData>(translate, [this](event::NoData) { Post([this] { Relabel(); }); });
    pump_.Add<nubrix::korvex::FilterParams>(filters_in, [this](nubrix::korvex::FilterParams f) { Post([this, f] { SetFilters(f); }); });
    pump_.Start(std::move(ctx));
    client_.Publish(topics::gui_settings::kRequestKorvexSettings);
  }

  ~SettingsWindow() override {
    pump_.Stop();
    client_.UnSubscribeAll();
  }

 private:
  void Post(std::function<void()> fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); }

  void Relabel() {
    setWindowTitle(Phrase("settings_title"));
    language_label_->setText(Phrase("settings_language"));
    version_->setText(QString::fromStdString(
        tools::TranslateF("settings_version", data_.Version, data_.Branch, data_.Os, data_.Arch)));
    games_dir_group_->setTitle(Phrase("settings_games_dir"));
    change_dir_->setText(Phrase("settings_games_dir_change"));
    dont_show_group_->setTitle(Phrase("settings_dont_show"));
    notifications_->setText(Phrase("settings_notifications"));
    advertisement_->setText(Phrase("settings_advertisement"));
    special_offers_->setText(Phrase("settings_special_offers"));
    other_group_->setTitle(Phrase("settings_other"));
    auto_start_->setText(Phrase("settings_auto_start"));
    download_limit_label_->setText(Phrase("settings_download_limit"));
    download_limit_playing_label_->setText(Phrase("settings_download_limit_playing"));
    confirm_->setText(Phrase("confirm"));
    cancel_->setText(Phrase("cancel"));
  }

  void Preview(int index) {
    if (PreviewLanguage(locales_.model(), index)) client_.Publish(topics::gui::kTranslate);
  }

  void ChangeDir() {
    auto [dir, err] = ChooseDirectory(this, tools::Translate("settings_games_dir_change_title"),
                                      games_dir_->text().toStdString());
    if (err) return;  // cancelled: nothing changes
    games_dir_->setText(QString::fromStdString(dir));
  }

  void SetFilters(const nubrix::korvex::FilterParams& f) {
    filters_ = f;
    notifications_->setChecked(f.DisableNotifications);
    advertisement_->setChecked(f.DisableAdvertisement);
    special_offers_->setChecked(f.DisableSpecialOffers);
    dont_show_group_->setEnabled(true);
  }

  void Confirm() {
    SettingsForm form;
    form.LocaleIndex = language_->currentIndex();
    form.GamesDir = games_dir_->text().toStdString();
    form.AutoStart = auto_start_->isChecked();
    form.DownloadLimit = std::to_string(download_limit_->value());
    form.DownloadLimitPlaying = std::to_string(download_limit_playing_->value());
    form.Filters.DisableNotifications = notifications_->isChecked();
    form.Filters.DisableAdvertisement = advertisement_->isChecked();
    form.Filters.DisableSpecialOffers = special_offers_->isChecked();
    // A failure keeps the window open.
    if (!ConfirmSettings(form, locales_.model(), filters_, data_)) close();
  }

  void Cancel() {
    if (UndoLanguagePreview(locales_.model(), language_->currentIndex(), data_)) {
      client_.Publish(topics::gui::kTranslate);
    }
    close();
  }

  SettingsData& data_;
  event::Client client_;
  LocaleListModel locales_;
  std::optional<nubrix::korvex::FilterParams> filters_;
  QLabel* language_label_;
  QComboBox* language_;
  QLabel* version_;
  QGroupBox* games_dir_group_;
  QLineEdit* games_dir_;
  QPushButton* change_dir_;
  QGroupBox* dont_show_group_;
  QCheckBox* notifications_;
  QCheckBox* advertisement_;
  QCheckBox* special_offers_;
  QGroupBox* other_group_;
  QCheckBox* auto_start_;
  QLabel* download_limit_label_;
  QSpinBox* download_limit_;
  QLabel* download_limit_playing_label_;
  QSpinBox* download_limit_playing_;
  QPushButton* confirm_;
  QPushButton* cancel_;
  BusPump pump_;
};

}  // namespace

Error OpenSettings(SettingsData& data, event::Client client, std::stop_token st) {
  // The window writes a copy; the caller's data changes only on confirm,
  // and only after the window is gone.
  SettingsData work = data;
  Error err = RunWindow([&work, client, st]() -> Result<QWidget*> { return new SettingsWindow(work, client, st); }, st);
  if (err) {
    log::Critical("GUI: Fail create settings window: %v", err);
    return err;
  }
  data = std::move(work);
  return Error();
}

}  // namespace nubrix::gui
