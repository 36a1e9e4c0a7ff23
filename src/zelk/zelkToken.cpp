#include "zelkToken.h"
