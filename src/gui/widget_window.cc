#include "gui/widget_window.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSpinBox>

namespace nubrix::gui {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

WidgetWindow::WidgetWindow(const char* name) {
  setObjectName(QString::fromLatin1(name));
  setAttribute(Qt::WA_DeleteOnClose);
  controls_.push_back(this);
}

void WidgetWindow::BindWidget(int control, QWidget* widget) {
  if (controls_.size() <= static_cast<size_t>(control)) controls_.resize(static_cast<size_t>(control) + 1, nullptr);
  controls_[static_cast<size_t>(control)] = widget;
  // Only the user's clicks: setChecked from the presenter emits no clicked.
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    connect(button, &QAbstractButton::clicked, this, [this, control] {
      if (presenter_) presenter_->OnClick(control);
    });
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    // The presenter's own changes come with the signals blocked.
    connect(combo, &QComboBox::currentIndexChanged, this, [this, control] {
      if (presenter_) presenter_->OnRowChosen(control);
    });
  }
}

QWidget* WidgetWindow::At(int control) const {
  if (control < 0 || static_cast<size_t>(control) >= controls_.size() || !controls_[static_cast<size_t>(control)]) {
    // A presenter's number the window did not lay out: a programming fault.
    qFatal("no control %d in %s", control, qPrintable(objectName()));
  }
  return controls_[static_cast<size_t>(control)];
}

void WidgetWindow::SetText(int control, const std::string& text) {
  QWidget* w = At(control);
  if (w == this) {
    setWindowTitle(Q(text));
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(Q(text));
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->setText(Q(text));
  } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
    group->setTitle(Q(text));
  } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
    field->setText(Q(text));
  } else if (auto* number = qobject_cast<QSpinBox*>(w)) {
    number->setValue(Q(text).toInt());
  }
}

std::string WidgetWindow::Text(int control) const {
  QWidget* w = At(control);
  if (auto* field = qobject_cast<QLineEdit*>(w)) return field->text().toStdString();
  if (auto* number = qobject_cast<QSpinBox*>(w)) return std::to_string(number->value());
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdString();
  return w->windowTitle().toStdString();
}

void WidgetWindow::SetChecked(int control, bool on) {
  if (auto* button = qobject_cast<QAbstractButton*>(At(control))) button->setChecked(on);
}

bool WidgetWindow::Checked(int control) const {
  auto* button = qobject_cast<QAbstractButton*>(At(control));
  return button && button->isChecked();
}

void WidgetWindow::SetEnabled(int control, bool on) { At(control)->setEnabled(on); }

void WidgetWindow::SetVisible(int control, bool on) { At(control)->setVisible(on); }

void WidgetWindow::SetRows(int control, const std::vector<std::string>& rows) {
  QWidget* w = At(control);
  const QSignalBlocker quiet(w);
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    combo->clear();
    for (const std::string& row : rows) combo->addItem(Q(row));
  } else if (auto* list = qobject_cast<QListWidget*>(w)) {
    list->clear();
    for (const std::string& row : rows) list->addItem(Q(row));
  }
}

void WidgetWindow::RemoveRow(int control, int row) {
  QWidget* w = At(control);
  const QSignalBlocker quiet(w);
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    combo->removeItem(row);
  } else if (auto* list = qobject_cast<QListWidget*>(w)) {
    delete list->takeItem(row);
  }
}

int WidgetWindow::SelectedRow(int control) const {
  QWidget* w = At(control);
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentIndex();
  if (auto* list = qobject_cast<QListWidget*>(w)) {
    // The current row counts only while it is selected.
    const QListWidgetItem* item = list->currentItem();
    return item && item->isSelected() ? list->currentRow() : -1;
  }
  return -1;
}

void WidgetWindow::SelectRow(int control, int row) {
  QWidget* w = At(control);
  const QSignalBlocker quiet(w);
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    combo->setCurrentIndex(row);
  } else if (auto* list = qobject_cast<QListWidget*>(w)) {
    list->setCurrentRow(row);
  }
}

void WidgetWindow::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

}  // namespace nubrix::gui
