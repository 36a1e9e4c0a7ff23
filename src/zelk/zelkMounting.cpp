#include "zelkMounting.h"
