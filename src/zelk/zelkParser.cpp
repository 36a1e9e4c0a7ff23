#include "zelkParser.h"
