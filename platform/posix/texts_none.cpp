// A build without Qt reads no .qm file: its programs show English.
#include "texts.h"

namespace platform {

void UseProgramTranslations() {}

}  // namespace platform
