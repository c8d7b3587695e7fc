#include "app/gui_module.h"

#include "app/gui_ui.h"
#include "app/headless_ui.h"
#include "gui/base/headless.h"

namespace nubrix::app {

UserInterfaces InterfacesFrom(const Result<const gui::ModuleTable*>& module) {
  UserInterfaces ui;
  if (module.err) {
    ui.main = std::make_unique<gui::Headless>(module.err.Text());
    ui.windows = std::make_unique<HeadlessUi>();
    return ui;
  }
  ui.main.reset(module.value->new_user_interface());
  if (ui.main->headless()) {
    ui.windows = std::make_unique<HeadlessUi>();
  } else {
    ui.windows = std::make_unique<GuiUi>(*module.value);
  }
  return ui;
}

}  // namespace nubrix::app
