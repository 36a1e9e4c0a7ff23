#include "WordTokenizer.h"
