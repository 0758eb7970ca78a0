// The platform base: memory contexts and pools, streams, strings, dynamic
// arrays, rectangles and small utilities, executable code blocks and the
// component manager. Every other subsystem includes this header.
#pragma once

#include "platform/componentmgr.h"
#include "platform/darray.h"
#include "platform/mcode.h"
#include "platform/mem.h"
#include "platform/mstring.h"
#include "platform/mtypes.h"
#include "platform/rect.h"
#include "platform/offscreen.h"
#include "platform/stream.h"
