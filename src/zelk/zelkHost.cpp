#include "zelkHost.h"
