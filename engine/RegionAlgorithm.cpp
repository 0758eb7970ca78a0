// Region labelling over a window of a byte mask: runs are found right to left
// in each row, linked to the labelled runs of the row above through a small
// equivalence table whose provisional labels count down from capacity - 1,
// then folded into regions 1..count. Filters mark records with index -1 and
// compaction renumbers the survivors and rewrites the label map. Scratch comes
// from the thread's memory block when one is given, else from the context.
#include "engine/RegionAlgorithm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/ImageBase.h"
#include "engine/KindaroCore.h"

// Turns a byte mask into numbered regions with area and box, then drops, merges, measures or
// copies them. labelRuns fills the map and records of a TRegionLabel; filters and merging mark
// records through their index, and VELBROResetRegionLabel then makes records and map agree again.
// After that, region i is records[i] and map value i + 1, the pairing that the centroid,
// grow-radius, edge and copy code reads. Working tables come from a block used as a stack, so
// takes are given back in reverse order.
MVoid* VELBRO_MemBlockTake(VELBRO_MEMBLOCK* block, MInt64 bytes, MInt32* mark) {
  if (!block || !block->pBase || bytes < 0 || block->lUsed < 0) return nullptr;
  // lUsed starts at width x height, which may be odd; the 16- and 32-bit
  // tables taken here need their natural alignment.
  const uintptr_t at = reinterpret_cast<uintptr_t>(block->pBase) + MUInt32(block->lUsed);
  // An address whose low three bits are 5 gets 3 bytes of padding; one already on a boundary gets
  // 8 & 7 = 0.
  const MInt64 pad = MInt64((8 - (at & 7)) & 7);
  const MInt64 end = MInt64(block->lUsed) + pad + bytes;
  if (end > block->lCapacity) return nullptr;
  // The mark is the count before padding, so giving it back returns the padding too.
  if (mark) *mark = block->lUsed;
  MVoid* p = block->pBase + block->lUsed + pad;
  block->lUsed = MInt32(end);
  return p;
}

// Giving back only lowers the used count. A mark above the current count is ignored, so a late
// give cannot raise it again.
void VELBRO_MemBlockGive(VELBRO_MEMBLOCK* block, MInt32 mark) {
  if (block && mark >= 0 && mark <= block->lUsed) block->lUsed = mark;
}

// Fills in s before anything can fail and leaves data null on failure, so VELBRO_ScratchGive may
// follow either outcome. When a block is given but full, the take fails; it does not fall back to
// the context.
MVoid* VELBRO_ScratchTake(VELBRO_Scratch* s, MMemContext context, VELBRO_MEMBLOCK* block,
                          MInt64 bytes) {
  s->context = context;
  s->block = block;
  s->data = nullptr;
  s->mark = -1;
  if (bytes < 0 || bytes > 0x7FFFFFF0) return nullptr;
  if (block) {
    s->data = VELBRO_MemBlockTake(block, bytes, &s->mark);
  } else {
    s->data = MMemAlloc(context, MUInt32(bytes == 0 ? 1 : bytes));
  }
  return s->data;
}

void VELBRO_ScratchGive(VELBRO_Scratch* s) {
  if (!s->data) return;
  if (s->block) {
    VELBRO_MemBlockGive(s->block, s->mark);
  } else {
    MMemFree(s->context, s->data);
  }
  // Cleared so that a second give does nothing.
  s->data = nullptr;
}

MInt32 VELBRO_CreateMemBlock(VELBRO_ENGINE* e, VELBRO_MEMBLOCK* out) {
  if (!e || !out) return VELBRO_ERR_INVALID;
  // Zeroed before the first step that can fail, so the release finds null for whatever was not
  // made.
  std::memset(out, 0, sizeof(*out));
  const MMemContext ctx = e->hMemContext;
  const MInt32 w = e->lSmallWidth, h = e->lSmallHeight;
  // The label object first, so that a later failure leaves a block that
  // VELBRO_FreeMemBlock can release whole. A block without one would label
  // nothing: its thread's frames would show no difference at all.
  if (w <= 0 || h <= 0) return VELBRO_ERR_INVALID;
  if (!VELBROTRegionLabel_Init(ctx, &out->label, 0, 0, w, h, w, h, VELBRO_ENGINE_REGIONS))
    return VELBRO_ERR_NOMEM;
  const MRESULT r = VELBROCreateImage_WUN(&out->pImage, w, h, ORTL_PAF_I444, ctx);
  if (r != 0) return r;
  // One byte per pixel is the difference map, which leaves 11 per pixel plus 1024 for takes: a 160
  // x 120 image gets 231424 bytes, 19200 of them the map.
  const MInt64 bytes = MInt64(w) * h * 12 + 1024;
  if (bytes > 0x7FFFFFF0) return VELBRO_ERR_NOMEM;
  out->pBase = static_cast<MUInt8*>(MMemAlloc(ctx, MUInt32(bytes)));
  if (!out->pBase) return VELBRO_ERR_NOMEM;
  out->pDiffMap = out->pBase;
  out->lCapacity = MInt32(bytes);
  // The map counts as used from the start, so takes begin behind it.
  out->lUsed = w * h;
  return VELBRO_OK;
}

// Releases through the engine's context, which must still be the one the block was created with.
MInt32 VELBRO_FreeMemBlock(VELBRO_ENGINE* e, VELBRO_MEMBLOCK* block) {
  if (!e || !block) return VELBRO_OK;
  const MMemContext ctx = e->hMemContext;
  VELBROFreeImage_WUN(&block->pImage, ctx);
  VELBROTRegionLabel_Clear(ctx, &block->label);
  if (block->pBase) MMemFree(ctx, block->pBase);
  block->pBase = nullptr;
  block->pDiffMap = nullptr;
  block->lCapacity = 0;
  block->lUsed = 0;
  return VELBRO_OK;
}

// Returns the label map, or null on failure. The label is zeroed before the arguments are checked,
// so a failed call leaves an object that VELBROTRegionLabel_Clear accepts. An object that still
// owns buffers must be cleared first, because the zeroing drops its pointers.
MInt16* VELBROTRegionLabel_Init(MMemContext ctx, TRegionLabel* label, MInt32 windowLeft,
                                MInt32 windowTop, MInt32 width, MInt32 height,
                                MInt32 sourcePitch, MInt32 sourceHeight, MInt32 capacity) {
  if (!label) return nullptr;
  std::memset(label, 0, sizeof(*label));
  if (width <= 0 || height <= 0 || capacity < 1 || capacity > VELBRO_LABEL_CAPACITY_MAX)
    return nullptr;
  // Worked out in 64 bits, since the product of two 32-bit sides can overflow before the size test
  // sees it.
  const MInt64 mapBytes = MInt64(width) * height * 2;
  if (mapBytes > 0x7FFFFFF0) return nullptr;
  const MUInt32 recBytes = MUInt32(capacity) * MUInt32(sizeof(TRegionRecord));
  label->records = static_cast<TRegionRecord*>(MMemAlloc(ctx, recBytes));
  if (!label->records) return nullptr;
  std::memset(label->records, 0, recBytes);
  label->labelMap = static_cast<MInt16*>(MMemAlloc(ctx, MUInt32(mapBytes)));
  if (!label->labelMap) {
    MMemFree(ctx, label->records);
    label->records = nullptr;
    return nullptr;
  }
  label->windowLeft = windowLeft;
  label->windowTop = windowTop;
  label->width = width;
  label->height = height;
  label->sourcePitch = sourcePitch;
  label->sourceHeight = sourceHeight;
  label->count = 0;
  label->capacity = capacity;
  return label->labelMap;
}

void VELBROTRegionLabel_Clear(MMemContext ctx, TRegionLabel* label) {
  if (!label) return;
  if (label->labelMap) MMemFree(ctx, label->labelMap);
  if (label->records) MMemFree(ctx, label->records);
  label->labelMap = nullptr;
  label->records = nullptr;
  label->count = 0;
}

namespace {

// One provisional label: parent 0 for a root (folding replaces it by the
// final number), pixel count, and the column and row ranges it has seen.
struct Equiv {
  MUInt32 parent;
  MUInt32 area;
  MUInt16 colLo, colHi;
  MUInt16 rowLo, rowHi;
};
// labelRuns asks for 16 bytes per label, so a larger entry would run past its scratch room.
static_assert(sizeof(Equiv) == 16, "16 bytes per equivalence entry");

// Ends because a link leads to a strictly larger label: merging hangs the labels it meets under
// the largest of their roots.
MUInt32 rootOf(const Equiv* t, MUInt32 l) {
  while (t[l].parent != 0) l = t[l].parent;
  return l;
}

// Common body of the 4- and 8-connected labellings. Each run of fg takes the label of the runs it
// touches in the row above, or a new one, and adds its pixels and columns to that label's entry;
// folding then sums the entries into records. Returns the region count, 0 for missing input, or -1
// without scratch room.
MInt32 labelRuns(TRegionLabel* lab, VELBRO_MEMBLOCK* block, const MUInt8* mask, MUInt8 fg,
                 MInt32 relabel, MMemContext ctx, bool eight) {
  if (!lab || !lab->labelMap || !lab->records || !mask) return lab ? (lab->count = 0) : 0;
  const MInt32 w = lab->width, h = lab->height, cap = lab->capacity;
  // A window reaching past the source mask labels nothing.
  if (lab->windowLeft < 0 || lab->windowTop < 0 ||
      MInt64(lab->windowLeft) + w > lab->sourcePitch ||
      MInt64(lab->windowTop) + h > lab->sourceHeight) {
    std::memset(lab->labelMap, 0, size_t(w) * size_t(h) * 2);
    return lab->count = 0;
  }
  VELBRO_Scratch s;
  // One allocation holds both tables: w 32-bit slots for the labels found above a run, then cap
  // equivalence entries. Separate stretches need a gap between them, so a run never collects more
  // than w labels.
  auto* base = static_cast<MUInt8*>(
      VELBRO_ScratchTake(&s, ctx, block, MInt64(4) * w + MInt64(16) * cap));
  if (!base) {
    std::memset(lab->labelMap, 0, size_t(w) * size_t(h) * 2);
    return lab->count = -1;
  }
  auto* collected = reinterpret_cast<MUInt32*>(base);
  auto* t = reinterpret_cast<Equiv*>(base + size_t(4) * size_t(w));
  MInt16* map = lab->labelMap;
  std::memset(map, 0, size_t(w) * size_t(h) * 2);
  t[0].parent = 0;
  // Capacity 500 gives provisional labels 499 down to 1, so at most 499 can be opened in one
  // labelling.
  MUInt32 next = MUInt32(cap - 1);  // next free provisional label; 0 is never handed out

  // Starts a label with area 0, as the caller adds the run's length for new and old labels alike.
  // Returns 0 once the labels are used up.
  auto open = [&](MInt32 xl, MInt32 xr, MInt32 y) -> MUInt32 {
    if (next == 0) return 0;
    const MUInt32 l = next--;
    t[l] = Equiv{0, 0, MUInt16(xl), MUInt16(xr), MUInt16(y), MUInt16(y)};
    return l;
  };
  for (MInt32 y = 0; y < h; ++y) {
    const MUInt8* row = mask + MInt64(lab->windowTop + y) * lab->sourcePitch + lab->windowLeft;
    MInt16* out = map + MInt64(y) * w;
    const MInt16* above = y > 0 ? out - w : nullptr;
    MInt32 x = w - 1;
    while (x >= 0) {
      if (row[x] != fg) {
        --x;
        continue;
      }
      const MInt32 xr = x;
      while (x >= 0 && row[x] == fg) --x;
      const MInt32 xl = x + 1;
      MUInt32 taken = 0;
      MInt32 n = 0;
      if (above) {
        // With 8-connectivity the search reaches one column further on both sides: a run over
        // columns 4..6 looks at 3..7 above, cut at the window's edges.
        const MInt32 a0 = eight ? std::max(xl - 1, 0) : xl;
        const MInt32 a1 = eight ? std::min(xr + 1, w - 1) : xr;
        bool inStretch = false;
        for (MInt32 i = a0; i <= a1; ++i) {
          const MUInt16 v = MUInt16(above[i]);
          if (v == 0) {
            inStretch = false;
          } else if (!inStretch) {
            // Neighbouring nonzero cells above belong to one run and carry one label, so only the
            // first of a stretch is collected.
            inStretch = true;
            collected[n++] = v;
          }
        }
      }
      if (n == 0) {
        taken = open(xl, xr, y);
      } else if (n == 1) {
        // This label need not be a root. Pixels added to a linked entry still reach the right
        // region when the entries are folded.
        taken = collected[0];
      } else {
        // Several labels meet in this run. With 499 and 497 both roots, u is 499 and 497 is linked
        // to it.
        MUInt32 u = 0;
        for (MInt32 i = 0; i < n; ++i) u = std::max(u, rootOf(t, collected[i]));
        for (MInt32 i = 0; i < n; ++i) {
          MUInt32 l = collected[i];
          // Relinks the whole path from l straight to u, which also shortens later searches. The
          // old parent is read before it is overwritten, and 0 means the old root has just been
          // linked.
          while (l != u) {
            const MUInt32 p = t[l].parent;
            t[l].parent = u;
            if (p == 0) break;
            l = p;
          }
        }
        taken = u;
      }
      // No label was left for this run: its cells stay 0 and it counts in no region.
      if (taken == 0) continue;
      Equiv& e = t[taken];
      if (n != 0) {
        e.colLo = MUInt16(std::min<MInt32>(e.colLo, xl));
        e.colHi = MUInt16(std::max<MInt32>(e.colHi, xr));
        // Rows are visited downwards, so only the lower bound can move; rowLo keeps the row that
        // opened the label.
        e.rowHi = MUInt16(y);
      }
      e.area += MUInt32(xr - xl + 1);
      for (MInt32 i = xl; i <= xr; ++i) out[i] = MInt16(taken);
    }
  }
  // Folding: parents carry larger labels, so walking downwards meets them first.
  MInt32 count = 0;
  // From here parent changes meaning, from link to final number. With 499 and 498 as roots and 497
  // linked to 499, they become regions 1 and 2, and 497 reads 1 from its parent and adds its area
  // and box to region 1.
  for (MUInt32 l = MUInt32(cap - 1); l > next; --l) {
    Equiv& e = t[l];
    if (e.parent == 0) {
      e.parent = MUInt32(++count);
      TRegionRecord& r = lab->records[count - 1];
      r.area = MInt32(e.area);
      r.index = count - 1;
      r.left = e.colLo;
      r.right = e.colHi;
      r.top = e.rowLo;
      r.bottom = e.rowHi;
    } else {
      e.parent = t[e.parent].parent;
      TRegionRecord& r = lab->records[e.parent - 1];
      r.area += MInt32(e.area);
      r.left = std::min<MInt32>(r.left, e.colLo);
      r.right = std::max<MInt32>(r.right, e.colHi);
      r.top = std::min<MInt32>(r.top, e.rowLo);
      r.bottom = std::max<MInt32>(r.bottom, e.rowHi);
    }
  }
  // Without relabel the map keeps provisional labels such as 499, which do not match the record
  // numbers.
  if (relabel) {
    const size_t cells = size_t(w) * size_t(h);
    for (size_t i = 0; i < cells; ++i)
      if (map[i]) map[i] = MInt16(t[MUInt16(map[i])].parent);
  }
  VELBRO_ScratchGive(&s);
  return lab->count = count;
}

}  // namespace

MInt32 VELBROTRegionLabel_RegionLabel4(TRegionLabel* label, VELBRO_MEMBLOCK* block,
                                       const MUInt8* mask, MUInt8 foreground, MInt32 relabel,
                                       MMemContext ctx) {
  return labelRuns(label, block, mask, foreground, relabel, ctx, false);
}

MInt32 VELBROTRegionLabel_RegionLabel8(TRegionLabel* label, VELBRO_MEMBLOCK* block,
                                       const MUInt8* mask, MUInt8 foreground, MInt32 relabel,
                                       MMemContext ctx) {
  return labelRuns(label, block, mask, foreground, relabel, ctx, true);
}

MInt32 VELBROTRegionLabel_RegionLabel(MMemContext ctx, VELBRO_MEMBLOCK* block, TRegionLabel* label,
                                      const MUInt8* mask, MInt32 connectivity, MUInt8 foreground,
                                      MInt32 relabel) {
  if (!label) return 0;
  // Any connectivity other than 4 is treated as 8.
  const MInt32 n = connectivity == 4
                       ? VELBROTRegionLabel_RegionLabel4(label, block, mask, foreground, relabel, ctx)
                       : VELBROTRegionLabel_RegionLabel8(label, block, mask, foreground, relabel, ctx);
  label->count = n;
  return n;
}

// Closes the gaps left by records with a negative index and renumbers the map to match. Does
// nothing when the count is 0 or -1.
void VELBROResetRegionLabel(MMemContext ctx, VELBRO_MEMBLOCK* block, TRegionLabel* label) {
  if (!label || !label->records || label->count < 1) return;
  const MInt32 count = std::min(label->count, label->capacity);
  VELBRO_Scratch s;
  auto* remap = static_cast<MInt32*>(VELBRO_ScratchTake(&s, ctx, block, MInt64(4) * count));
  if (!remap) {
    // Uncompacted, the dropped regions would still stand in the label map:
    // the callers see the failure as they see a labelling's.
    label->count = -1;
    return;
  }
  MInt32 k = 0;
  // k never passes i, so a move overwrites only records already read. Indexes 0, -1, 2 give remap
  // 1, 0, 2: the third record moves to place 1, and map value 3 becomes 2.
  for (MInt32 i = 0; i < count; ++i) {
    if (label->records[i].index < 0) {
      remap[i] = 0;
      continue;
    }
    if (k != i) label->records[k] = label->records[i];
    label->records[k].index = k;
    remap[i] = ++k;
  }
  if (label->labelMap) {
    const size_t cells = size_t(label->width) * size_t(label->height);
    for (size_t i = 0; i < cells; ++i) {
      const MInt32 l = label->labelMap[i];
      // Cells of dropped regions become background, as do values above the count, which have no
      // remap entry.
      if (l > 0) label->labelMap[i] = MInt16(l <= count ? remap[l - 1] : 0);
    }
  }
  label->count = k;
  VELBRO_ScratchGive(&s);
}

// Marks the regions outside the area and side limits. Without compact they stay in the array and
// in the returned count, so further filters can run before a single compaction. A failed
// compaction returns -1.
MInt32 VELBROSD_Filter_Size(MMemContext ctx, VELBRO_MEMBLOCK* block, TRegionLabel* label,
                            MInt32 largestArea, MInt32 smallestArea, MInt32 sideLimit,
                            MInt32 largestSide, MInt32 compact) {
  if (!label || !label->records) return 0;
  for (MInt32 i = 0; i < label->count; ++i) {
    TRegionRecord& r = label->records[i];
    // Area limits are inclusive. With sideLimit 4 and largestSide 50, sides of 5 to 50 pixels
    // pass, because right - left is one less than the side.
    const bool keep = r.area >= smallestArea && r.area <= largestArea &&
                      r.right - r.left < largestSide && r.bottom - r.top < largestSide &&
                      r.right - r.left + 1 > sideLimit && r.bottom - r.top + 1 > sideLimit;
    if (!keep) r.index = -1;
  }
  if (compact >= 1 && label->count >= 1) VELBROResetRegionLabel(ctx, block, label);
  return label->count;
}

MInt32 VELBROSD_Filter_Shape(MMemContext ctx, TRegionLabel* label, MInt32, MInt32 compact) {
  if (!label || !label->records) return 0;
  for (MInt32 i = 0; i < label->count; ++i) {
    TRegionRecord& r = label->records[i];
    // Drops regions that fill too little of their box. A diagonal of 61 pixels has 30 * 61 = 1830
    // against 60 * 60 = 3600 and goes; a straight line one pixel wide has product 0 and stays.
    if (MInt64(30) * r.area < MInt64(r.right - r.left) * (r.bottom - r.top)) r.index = -1;
  }
  // There is no block parameter here, so the compaction table comes from the context.
  if (compact >= 1 && label->count >= 1) VELBROResetRegionLabel(ctx, nullptr, label);
  return label->count;
}

// Joins boxes that lie close together, compacts, then widens the remaining boxes by grow, cut to
// the window. With no regions it returns 0 and changes nothing.
MInt32 VELBROMergeRegion(MMemContext ctx, VELBRO_MEMBLOCK* block, TRegionLabel* label, MUInt8*,
                         MInt32 grow, MInt32 gap) {
  if (!label || !label->records || label->count < 1) return 0;
  const MInt32 W = label->width, H = label->height, n = label->count;
  // Widening moves two facing sides 2 * grow closer together, so the merge distance allows for
  // that plus 5 more, or takes gap if that is larger.
  const MInt32 T = std::max(2 * grow + 5, gap);
  TRegionRecord* r = label->records;
  for (MInt32 i = 0; i < n; ++i) {
    if (r[i].index < 0) continue;
    for (MInt32 j = 0; j < n; ++j) {
      if (j == i || r[j].index < 0) continue;
      const MInt32 ul = std::min(r[i].left, r[j].left), ur = std::max(r[i].right, r[j].right);
      const MInt32 ut = std::min(r[i].top, r[j].top), ub = std::max(r[i].bottom, r[j].bottom);
      // The union's extent minus both extents is the distance between the boxes, negative when
      // they overlap. Columns 10..20 and 28..40 give 30 against 10 + 12, a distance of 8, which
      // passes for T = 9. Both axes must pass.
      if (ub - ut < (r[i].bottom - r[i].top) + (r[j].bottom - r[j].top) + T &&
          ur - ul < (r[i].right - r[i].left) + (r[j].right - r[j].left) + T) {
        // Record j takes the union box and i is dropped. Only boxes are joined: j keeps its own
        // area, and the cells of i become background in the compaction.
        r[j].left = std::max(ul, 0);
        r[j].top = std::max(ut, 0);
        r[j].right = std::min(ur, W - 1);
        r[j].bottom = std::min(ub, H - 1);
        r[i].index = -1;
      }
    }
  }
  VELBROResetRegionLabel(ctx, block, label);
  if (label->count < 0) return VELBRO_ERR_NOMEM;
  for (MInt32 i = 0; i < label->count; ++i) {
    r[i].left = std::max(r[i].left - grow, 0);
    r[i].top = std::max(r[i].top - grow, 0);
    r[i].right = std::min(r[i].right + grow, W - 1);
    r[i].bottom = std::min(r[i].bottom + grow, H - 1);
  }
  return 0;
}

// Labels the nonzero cells of the map in place, without a mask or a scratch block. Cells are
// visited row by row, so those to the left and above already hold labels while the rest still hold
// input. The records double as the link table until the final renumbering.
MInt32 VELBROTRegionLabel_RegionLabel_Self(MMemContext, TRegionLabel* label, MInt32 connectivity) {
  if (!label || !label->labelMap || !label->records) return 0;
  const MInt32 w = label->width, h = label->height, cap = label->capacity;
  TRegionRecord* rec = label->records;
  MInt16* map = label->labelMap;
  MInt32 count = 0;
  // An index of 0 or more marks a root; a linked record stores the complement of its parent, so
  // parent 0 is -1 and parent 3 is -4. Links lead to smaller positions, so the walk ends.
  auto root = [&](MInt32 p) {
    while (rec[p].index < 0) p = ~rec[p].index;
    return p;
  };
  for (MInt32 y = 0; y < h; ++y) {
    for (MInt32 x = 0; x < w; ++x) {
      MInt16& cell = map[MInt64(y) * w + x];
      if (cell == 0) continue;
      MInt32 roots[4];
      MInt32 nr = 0;
      auto add = [&](MInt32 nx, MInt32 ny) {
        if (nx < 0 || nx >= w || ny < 0) return;
        const MInt32 l = map[MInt64(ny) * w + nx];
        if (l <= 0) return;
        const MInt32 r = root(l - 1);
        // A root is listed once, or the merge below would add its area twice.
        for (MInt32 i = 0; i < nr; ++i)
          if (roots[i] == r) return;
        roots[nr++] = r;
      };
      add(x - 1, y);
      add(x, y - 1);
      if (connectivity != 4) {
        add(x - 1, y - 1);
        add(x + 1, y - 1);
      }
      if (nr == 0) {
        // With all records in use the cell becomes background, so later neighbours do not join it.
        if (count >= cap) {
          cell = 0;
          continue;
        }
        TRegionRecord& r = rec[count];
        r.area = 1;
        r.index = count;
        r.left = r.right = x;
        r.top = r.bottom = y;
        cell = MInt16(++count);
        continue;
      }
      // The smallest root absorbs the others, which keeps links pointing downwards.
      const MInt32 m = *std::min_element(roots, roots + nr);
      TRegionRecord& rm = rec[m];
      for (MInt32 i = 0; i < nr; ++i) {
        if (roots[i] == m) continue;
        TRegionRecord& o = rec[roots[i]];
        rm.area += o.area;
        rm.left = std::min(rm.left, o.left);
        rm.top = std::min(rm.top, o.top);
        rm.right = std::max(rm.right, o.right);
        rm.bottom = std::max(rm.bottom, o.bottom);
        o.index = ~m;
      }
      rm.area += 1;
      rm.left = std::min(rm.left, x);
      rm.right = std::max(rm.right, x);
      rm.bottom = std::max(rm.bottom, y);
      cell = MInt16(m + 1);
    }
  }
  // Final numbers: the roots in record order.
  std::vector<MInt32> number(size_t(count) + 1, 0);
  MInt32 k = 0;
  // If record 1 is linked to 0 while 0 and 2 are roots, number is 1, 0, 2 and finalOf is 1, 1, 2,
  // so map values 1, 2, 3 become 1, 1, 2.
  for (MInt32 i = 0; i < count; ++i)
    if (rec[i].index >= 0) number[size_t(i)] = ++k;
  std::vector<MInt32> finalOf(size_t(count) + 1, 0);
  // Resolved before the records move, because root follows index values that the moves overwrite.
  for (MInt32 i = 0; i < count; ++i) finalOf[size_t(i)] = number[size_t(root(i))];
  for (MInt64 i = 0; i < MInt64(w) * h; ++i)
    if (map[i] > 0) map[i] = MInt16(finalOf[size_t(map[i] - 1)]);
  for (MInt32 i = 0; i < count; ++i) {
    if (rec[i].index < 0) continue;
    const MInt32 to = number[size_t(i)] - 1;
    if (to != i) rec[to] = rec[i];
    rec[to].index = to;
  }
  return label->count = k;
}

// Averages the cells with map value i + 1 inside the record's box, in window coordinates. Division
// drops the fraction: columns 3 and 4 give 3.
void CalcCentroid(TRegionLabel* label, MInt32 i) {
  if (!label || !label->records || !label->labelMap || i < 0 || i >= label->capacity) return;
  TRegionRecord& r = label->records[i];
  MInt64 sx = 0, sy = 0, n = 0;
  const MInt32 x0 = std::max(r.left, 0), x1 = std::min(r.right, label->width - 1);
  const MInt32 y0 = std::max(r.top, 0), y1 = std::min(r.bottom, label->height - 1);
  for (MInt32 y = y0; y <= y1; ++y)
    for (MInt32 x = x0; x <= x1; ++x)
      if (label->labelMap[MInt64(y) * label->width + x] == i + 1) {
        sx += x;
        sy += y;
        ++n;
      }
  // A region without pixels in its box has its box corner as centroid.
  r.centroidX = n ? MInt32(sx / n) : r.left;
  r.centroidY = n ? MInt32(sy / n) : r.top;
  r.centroidValid = 1;
}

// Stores 1 in similar when the areas differ by less than 40 and both centroid coordinates by less
// than 20. The return value only tells whether the arguments were usable.
MInt32 VELBROIsRegionSimilar(TRegionLabel* a, MInt32 i, TRegionLabel* b, MInt32 j, MInt32* similar) {
  if (!a || !b || !similar || !a->records || !b->records || i < 0 || j < 0 || i >= a->capacity ||
      j >= b->capacity)
    return VELBRO_ERR_INVALID;
  // Centroids are worked out on first need and then kept in the record.
  if (!a->records[i].centroidValid) CalcCentroid(a, i);
  if (!b->records[j].centroidValid) CalcCentroid(b, j);
  const TRegionRecord &p = a->records[i], &q = b->records[j];
  *similar = (std::abs(p.area - q.area) < 40 && std::abs(p.centroidX - q.centroidX) < 20 &&
              std::abs(p.centroidY - q.centroidY) < 20)
                 ? 1
                 : 0;
  return 0;
}

// Searches outwards from the given x, y pairs for another region whose reservedCompare is below
// limit. The answer is left in growRadius; the return value is R whether or not one was found, or
// 0 for unusable arguments or R below 1.
MInt32 VELBROGetMaxRegionGrowRadius(TRegionLabel* label, MInt32 position, const MInt32* points,
                                    MInt32 pointCount, MInt32 R, MInt32 limit) {
  if (!label || !label->records || position < 0 || position >= label->capacity) return 0;
  TRegionRecord& own = label->records[position];
  if (R < 1) {
    own.growRadius = 1;
    return 0;
  }
  static const MInt32 kDir[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1},
                                    {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  const MInt32 w = label->width, h = label->height;
  // Distance is the outer loop, so the first hit is the nearest over all points. With R = 5, a hit
  // at distance 3 stores 4 and no hit stores 6. Only cells straight along the eight directions are
  // tested.
  for (MInt32 d = 1; d <= R; ++d) {
    for (MInt32 p = 0; points && p < pointCount; ++p) {
      for (const auto& dir : kDir) {
        const MInt32 x = points[2 * p] + d * dir[0], y = points[2 * p + 1] + d * dir[1];
        if (x < 0 || x >= w || y < 0 || y >= h) continue;
        const MInt32 l = label->labelMap[MInt64(y) * w + x];
        if (l <= 0 || l == position + 1 || l > label->capacity) continue;
        if (label->records[l - 1].reservedCompare < limit) {
          own.growRadius = d + 1;
          return R;
        }
      }
    }
  }
  own.growRadius = R + 1;
  return R;
}

// Records marked as dropped but not yet compacted still count. A count of 0 or -1 gives 0.
MInt32 VELBROGetMaxRegionArea(TRegionLabel label) {
  MInt32 best = 0;
  for (MInt32 i = 0; label.records && i < label.count; ++i) best = std::max(best, label.records[i].area);
  return best;
}

// Walks the outer border of region L and writes up to capacity x, y pairs, so points needs room
// for twice that many values. Returns the number of pairs; a longer border is cut off there.
MInt32 VELBROTRegionLabel_GetEdgePointList(TRegionLabel* label, MInt32* points, MInt32 capacity,
                                           MInt32 L) {
  if (!label || !label->records || !label->labelMap || !points || capacity < 1 || L < 1 ||
      L > label->capacity)
    return 0;
  const MInt32 w = label->width, h = label->height;
  const TRegionRecord& r = label->records[L - 1];
  // Cells outside the window count as not in the region, so the walk can follow the window's edge.
  auto at = [&](MInt32 x, MInt32 y) {
    return x >= 0 && x < w && y >= 0 && y < h && label->labelMap[MInt64(y) * w + x] == L;
  };
  MInt32 sx = -1, sy = -1;
  for (MInt32 y = std::max(r.top, 0); y <= std::min(r.bottom, h - 1) && sx < 0; ++y)
    for (MInt32 x = std::max(r.left, 0); x <= std::min(r.right, w - 1); ++x)
      if (at(x, y)) {
        sx = x;
        sy = y;
        break;
      }
  if (sx < 0) return 0;
  // The directions turn from down-left through down, right and up to left. The start is the
  // topmost, then leftmost cell, so nothing of the region lies above it or to its left in the row.
  static const MInt32 kDir[8][2] = {{-1, 1}, {0, 1}, {1, 1}, {1, 0},
                                    {1, -1}, {0, -1}, {-1, -1}, {-1, 0}};
  MInt32 n = 0;
  points[2 * n] = sx;
  points[2 * n + 1] = sy;
  ++n;
  MInt32 x = sx, y = sy, dir = 0;
  while (n < capacity) {
    MInt32 found = -1;
    for (MInt32 t = 0; t < 8; ++t) {
      const MInt32 k = (dir + t) & 7;
      if (at(x + kDir[k][0], y + kDir[k][1])) {
        found = k;
        break;
      }
    }
    // A region of a single cell has no neighbour to step to and yields just that point.
    if (found < 0) break;
    x += kDir[found][0];
    y += kDir[found][1];
    if (x == sx && y == sy) break;
    points[2 * n] = x;
    points[2 * n + 1] = y;
    ++n;
    // The next search starts two directions before the last step. A 2 x 2 block at (5,5) gives
    // (5,5), (5,6), (6,6), (6,5), then meets the start and ends.
    dir = (found + 6) & 7;
  }
  return n;
}

// Appends region position of src to dst, shifted by dx, dy. If nothing of the shifted box lies
// inside dst, it fails before dst is changed.
MInt32 VELBROCopyRegion(TRegionLabel* dst, const TRegionLabel* src, MInt32 position, MInt32 dx,
                        MInt32 dy) {
  if (!dst || !src || !dst->records || !src->records || !dst->labelMap || !src->labelMap ||
      position < 0 || position >= src->capacity || dst->count < 0 || dst->count >= dst->capacity)
    return VELBRO_ERR_INVALID;
  const TRegionRecord& s = src->records[position];
  // The shifted box is cut to the destination: columns 3..10 with dx = -5 become 0..5.
  const MInt32 l = std::max(s.left + dx, 0), t = std::max(s.top + dy, 0);
  const MInt32 r = std::min(s.right + dx, dst->width - 1), b = std::min(s.bottom + dy, dst->height - 1);
  if (l > r || t > b) return VELBRO_ERR_INVALID;
  const MInt32 k = dst->count;
  TRegionRecord& d = dst->records[k];
  d = s;
  d.index = k;
  d.left = l;
  d.top = t;
  d.right = r;
  d.bottom = b;
  for (MInt32 y = t; y <= b; ++y) {
    const MInt32 syy = y - dy;
    // The record's box may reach past the source window, so each source coordinate is tested
    // before the map is read.
    if (syy < 0 || syy >= src->height) continue;
    for (MInt32 x = l; x <= r; ++x) {
      const MInt32 sxx = x - dx;
      if (sxx < 0 || sxx >= src->width) continue;
      // Only the region's own cells are written, so other labels inside the box stay unless a
      // copied cell lands on them.
      if (src->labelMap[MInt64(syy) * src->width + sxx] == position + 1)
        dst->labelMap[MInt64(y) * dst->width + x] = MInt16(k + 1);
    }
  }
  dst->count = k + 1;
  return 0;
}
