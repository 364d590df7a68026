// Qt's side of the translations: our .qm files as say's catalog, and the
// language of Qt's own texts (a box's button) following the one shown.
#pragma once

#include "text.h"

namespace platform::qt {

// Qt's own texts and every tr() of the windows in `language`: our .qm and
// Qt's (qtbase_<language>.qm from the system) installed into the
// application, or taken out for English. On the windows' thread.
void ShowQtTextsIn(say::Language language);

}  // namespace platform::qt
