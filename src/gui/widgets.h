// Small pieces every window uses.
#pragma once

#include <string_view>

#include <QFrame>
#include <QString>

#include "tools/translations.h"

namespace nubrix::gui {

inline QString Phrase(std::string_view key) { return QString::fromStdString(tools::Translate(key)); }

// With a parent, Qt deletes the line together with it; with a null parent the caller owns it. Its
// geometry is left to the caller.
inline QFrame* HorizontalLine(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace nubrix::gui
