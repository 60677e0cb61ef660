// The camera colour and shooting records live in the foundation so the filter library can use them too.
#pragma once
#include "foundation/CamData.h"
