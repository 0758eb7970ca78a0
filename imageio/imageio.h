// The image-file utilities and codec framework: what other subsystems include.
// Internals of the folder (the header parsers, the row converters) stay there.
#pragma once

#include "imageio/codecfactory.h"
#include "imageio/mdutils.h"
