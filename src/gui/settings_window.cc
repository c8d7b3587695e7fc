// The settings window's layout; its behaviour is SettingsPresenter's.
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

#include "gui/folder_dialog.h"
#include "gui/gui_thread.h"
#include "gui/base/settings_presenter.h"
#include "gui/widget_window.h"
#include "gui/widgets.h"
#include "gui/base/dialogs.h"
#include "settings/settings.h"

namespace nubrix::gui {
namespace {

class SettingsWindow : public WidgetWindow {
  using P = SettingsPresenter;

 public:
  SettingsWindow(SettingsData& data, event::Client client, std::stop_token ctx)
      : WidgetWindow("settings-window"),
        presenter_(data, std::move(client), *this, [this](const std::string& title, const std::string& start) {
          return ChooseDirectory(this, title, start);
        }) {
    auto* root = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    top->addWidget(Bind(P::kLanguageLabel, new QLabel(this)));
    top->addWidget(Bind(P::kLanguage, new QComboBox(this), "language"));
    top->addStretch(1);
    top->addWidget(Bind(P::kVersion, new QLabel(this)));
    root->addLayout(top);
    root->addWidget(HorizontalLine(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 16, 0);
    column->setAlignment(Qt::AlignTop);

    auto* games_dir = Bind(P::kGamesDirGroup, new QGroupBox(inner));
    auto* dir_row = new QHBoxLayout(games_dir);
    dir_row->addWidget(Bind(P::kGamesDir, new QLineEdit(games_dir), "games-dir"));
    dir_row->addWidget(Bind(P::kChangeDir, new QPushButton(games_dir), "change-dir"));
    column->addWidget(games_dir);

    auto* dont_show = Bind(P::kDontShowGroup, new QGroupBox(inner), "dont-show");
    auto* filters = new QVBoxLayout(dont_show);
    filters->addWidget(Bind(P::kNotifications, new QCheckBox(dont_show), "notifications"));
    filters->addWidget(Bind(P::kAdvertisement, new QCheckBox(dont_show), "advertisement"));
    filters->addWidget(Bind(P::kSpecialOffers, new QCheckBox(dont_show), "special-offers"));
    filters->addStretch(1);
    column->addWidget(dont_show);

    auto* other_group = Bind(P::kOtherGroup, new QGroupBox(inner));
    auto* other = new QVBoxLayout(other_group);
    other->addWidget(Bind(P::kAutoStart, new QCheckBox(other_group), "auto-start"));
    auto limit_row = [&](int label, int box, const char* name) {
      auto* row = new QHBoxLayout();
      auto* field = Bind(box, new QSpinBox(other_group), name);
      field->setRange(0, settings::kMaxDownloadLimit);
      row->addWidget(Bind(label, new QLabel(other_group)), 1);
      row->addWidget(field);
      other->addLayout(row);
    };
    limit_row(P::kDownloadLimitLabel, P::kDownloadLimit, "download-limit");
    other->addWidget(Bind(P::kLimitWhilePlaying, new QCheckBox(other_group), "limit-while-playing"));
    limit_row(P::kDownloadLimitPlayingLabel, P::kDownloadLimitPlaying, "download-limit-playing");
    other->addStretch(1);
    column->addWidget(other_group);
    scroll->setWidget(inner);
    root->addWidget(scroll, 1);
    root->addWidget(HorizontalLine(this));

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(Bind(P::kConfirm, new QPushButton(this), "confirm"));
    buttons->addWidget(Bind(P::kCancel, new QPushButton(this), "cancel"));
    root->addLayout(buttons);

    PlaceSmallWindow(this, 600, 400);
    presenter_.Start(std::move(ctx));
    Listen(&presenter_);
  }

 private:
  SettingsPresenter presenter_;
};

}  // namespace

Error OpenSettings(SettingsData& data, event::Client client, std::stop_token st) {
  return OpenSettingsWith(data, [&](SettingsData& work) {
    return RunWindow([&work, client, st]() -> Result<QWidget*> { return new SettingsWindow(work, client, st); }, st);
  });
}

}  // namespace nubrix::gui
