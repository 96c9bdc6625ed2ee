#include "shell/system_helpers.h"
#include "shell/ui.h"

namespace imgmgr {

int ShowMessageBox(std::string_view text, std::string_view caption, uint32_t flags) {
  // Messages raised during long transfers must be seen even when the user switched away.
  Ui().BringToFront();
  return Ui().MessageBox(text, caption, flags);
}

}  // namespace imgmgr
