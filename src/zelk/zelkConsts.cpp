#include "zelkConsts.h"
