#include "zelkRunContext.h"
