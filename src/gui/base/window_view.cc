#include "gui/base/window_view.h"

#include "tools/translations.h"

namespace nubrix::gui {

void Relabel(WindowView& view, std::span<const ControlPhrase> phrases) {
  for (const ControlPhrase& p : phrases) view.SetText(p.control, tools::Translate(p.key));
}

}  // namespace nubrix::gui
