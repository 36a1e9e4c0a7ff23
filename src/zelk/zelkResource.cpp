#include "zelkResource.h"
