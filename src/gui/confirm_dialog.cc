// The yes/no question asked before an account is linked.
#include <memory>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/gui_thread.h"
#include "gui/widgets.h"
#include "gui/base/dialogs.h"

namespace nubrix::gui {
namespace {

class ConfirmDialog : public QWidget {
 public:
  ConfirmDialog(const std::string& title, const std::string& text, std::shared_ptr<bool> result)
      : result_(std::move(result)) {
    setObjectName(QStringLiteral("confirm-dialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(title));
    auto* root = new QVBoxLayout(this);
    auto* label = new QLabel(QString::fromStdString(text), this);
    label->setObjectName(QStringLiteral("text"));
    // Names come from the service: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    root->addWidget(label, 1);
    root->addWidget(HorizontalLine(this));
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* yes = new QPushButton(Phrase("yes"), this);
    yes->setObjectName(QStringLiteral("yes"));
    auto* no = new QPushButton(Phrase("no"), this);
    no->setObjectName(QStringLiteral("no"));
    row->addWidget(yes);
    row->addWidget(no);
    root->addLayout(row);
    PlaceSmallWindow(this, 600, 200);
    connect(yes, &QPushButton::clicked, this, [this] {
      *result_ = true;
      close();
    });
    connect(no, &QPushButton::clicked, this, [this] { close(); });
  }

 private:
  std::shared_ptr<bool> result_;
};

}  // namespace

Result<bool> Confirm(const std::string& title, const std::string& text, std::stop_token st) {
  auto result = std::make_shared<bool>(false);
  Error err = RunWindow([&]() -> Result<QWidget*> { return new ConfirmDialog(title, text, result); }, st);
  if (err) return err;
  return *result;
}

}  // namespace nubrix::gui
