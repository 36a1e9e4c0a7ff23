#include "zelkCode.h"
