// The Win32 subset that the SDK and the installer call, on the simulated machine.
#pragma once

#include "win/Types.h"
#include "win/Errors.h"
