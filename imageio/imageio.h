// The image-file utilities and codec framework: what other subsystems include.
#pragma once

#include "imageio/codecfactory.h"
#include "imageio/mdutils.h"
