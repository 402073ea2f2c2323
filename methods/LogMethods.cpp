// The two methods that read log rings instead of the driver.
#include "methods/TavrixCallMap.h"

void TavrixCallMap::AddLogMethods() {}
