// The exception types are header-only; this unit anchors them in the library.
#include "zelkErrors.h"
