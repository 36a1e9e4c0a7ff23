// The engine's public header: everything a host needs to create an engine,
// set a script, register host functions, execute it and read the variables
// and the result.
#pragma once

#include "zelkCode.h"
#include "zelkCodePage.h"
#include "zelkConsts.h"
#include "zelkErrors.h"
#include "zelkHost.h"
#include "zelkResource.h"
