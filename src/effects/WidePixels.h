// The effects' name for the 256-bit pixel split and join, which live with the image library.
#pragma once
#include "vimage/WidePixels.h"
