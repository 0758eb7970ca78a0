// JPEG file resize to a byte budget: a quality estimated on a reduced
// sample, then whole re-encodes at falling qualities until one fits.
#pragma once

#include "imageio/codecfactory.h"

// A budget below 1 re-encodes at quality 90. Results reduced with
// g_dwFileResizeReturn; no usable quality (above 39) that fits gives 2.
MUInt32 MdFileResize(ZEKO_HANDLE zeko, const MChar* sourcePath, MInt32 width, MInt32 height,
                     MInt32 budget, const MChar* destinationPath);
MUInt32 MdFileResizeStream(ZEKO_HANDLE zeko, MStream source, MInt32 width, MInt32 height,
                           MInt32 budget, MStream destination);
// The whole source (from its start) written to the destination at its
// position: 0, 2 (null source), 4, 0x1006 (a short read) or 0x1007 (a short
// write). A null destination copies nothing.
MUInt32 MdUtilCopyStream(MStream source, MStream destination);
