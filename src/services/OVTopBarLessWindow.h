// The services framework's window without a title bar lives with the other window bases.
#pragma once
#include "services/OVSWindows.h"
