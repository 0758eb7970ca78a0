// Boykov-Kolmogorov maximum flow on the tiled grid. The search order is fixed
// (queue order, directions 0..3, adoption candidates left, right, up, down)
// because the 4096 cap on reverse residuals makes the result depend on it.
// The flow allocates nothing: the queue, the node lists and the marks are
// carved from the graph's one block at init.
#include "engine/gridGraph.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr MUInt16 kReverseCap = 4096;
// W x H + 1 ring slots: with W x H a full queue reads as empty.
constexpr MInt32 kRingExtra = 1;
// Parent codes 0 to 3 give the direction towards the parent; 4 is a node without one, and 5 hangs
// directly on its terminal.
constexpr MUInt8 kNoParent = 4;
constexpr MUInt8 kTerminal = 5;
constexpr MUInt8 kMark = 255;
// Indexed by 3 * (dy + 1) + dx + 1: 0 is right, 1 down, 2 up, 3 left, so the opposite of k is 3 -
// k. 255 rejects diagonals and the centre.
const MUInt8 kOffsetsToArc[9] = {255, 2, 255, 3, 255, 0, 255, 1, 255};
const MUInt8 kMapLabel[3] = {0, 0, 1};

MInt32 next_higher_mul8(MInt32 v) { return (v + 7) & ~7; }

MUInt8* align(MUInt8* p) {
  const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63);
  return reinterpret_cast<MUInt8*>(a);
}

// Carves an array at the next 64-byte boundary of a reservation of `reserve`
// bytes (each reservation carries 64 bytes of slack for the alignment).
MUInt8* pool_malloc(GridGraph_2D_4C* g, MUInt32 reserve) {
  // Alignment takes at most 63 bytes, so the 64 spare bytes keep an array inside its reservation
  // although poolPos itself is not aligned.
  MUInt8* p = align(g->poolPos);
  g->poolPos += reserve;
  return p;
}

// Nodes lie in 8 x 8 tiles: bits 0 to 2 are the column in a tile and bits 3 to 5 the row. Leaving
// column 7 to the right adds 64 - 7 = 57. Leaving row 7 downwards adds tileRowStep: with two tiles
// per row it is 72 and takes node 56 to 128. Nothing checks bounds here, so callers must pass
// nodes that have a neighbour on that side.
inline MUInt32 nbr(const GridGraph_2D_4C* g, MUInt32 n, MInt32 k) {
  switch (k) {
    case 0: return (n & 7) == 7 ? n + 57 : n + 1;
    case 3: return (n & 7) == 0 ? n - 57 : n - 1;
    case 1: return (n & 56) == 56 ? n + MUInt32(g->tileRowStep) : n + 8;
    default: return (n & 56) == 0 ? n - MUInt32(g->tileRowStep) : n - 8;
  }
}

// 3000 + 2000 stops at 4096. A capacity set above the cap also falls to 4096 the first time flow
// is returned to it.
inline MUInt16 addCapped(MUInt16 r, MUInt32 f) {
  return MUInt16(std::min<MUInt32>(MUInt32(r) + f, kReverseCap));
}

// Active queue.
bool QCirlce_EMPTY(const GridGraph_2D_4C* g) { return g->queueFront == g->queueBack; }
void QCirlce_CLEAR(GridGraph_2D_4C* g) { g->queueFront = g->queueBack = g->queueStart; }
MUInt32 QCirlce_FRONT(const GridGraph_2D_4C* g) { return *g->queueFront; }
void QCirlce_POP_FRONT(GridGraph_2D_4C* g) {
  g->activeMark[*g->queueFront] = 0;
  if (++g->queueFront == g->queueStart + g->queueCapacity + kRingExtra) g->queueFront = g->queueStart;
}
void QCirlce_PUSH_BACK(GridGraph_2D_4C* g, MUInt32 n) {
  // A node waits in the queue at most once, which bounds the ring by the number of nodes. Popping
  // clears the mark, so it can be queued again later.
  if (g->activeMark[n] >= kMark) return;
  g->activeMark[n] = kMark;
  *g->queueBack = n;
  if (++g->queueBack == g->queueStart + g->queueCapacity + kRingExtra) g->queueBack = g->queueStart;
}

struct Path {
  MUInt32 s, t;
  MInt32 k;  // direction from s to t
};

// Grows both trees breadth first until an arc joins them. On success v is not popped, so the next
// call resumes at it; if adoption has freed it meanwhile, it is popped without a scan.
bool grow(GridGraph_2D_4C* g, Path* path) {
  while (!QCirlce_EMPTY(g)) {
    const MUInt32 v = QCirlce_FRONT(g);
    const MUInt8 lv = g->label[v];
    if (lv == 1) {
      for (MInt32 k = 0; k < 4; ++k) {
        if (g->residual[k][v] == 0) continue;
        const MUInt32 q = nbr(g, v, k);
        if (g->label[q] == 2) {
          *path = Path{v, q, k};
          return true;
        }
        if (g->label[q] == 0) {
          g->label[q] = 1;
          g->parentCode[q] = MUInt8(3 - k);
          g->parentNode[q] = v;
          QCirlce_PUSH_BACK(g, q);
        }
      }
    } else if (lv == 2) {
      for (MInt32 k = 0; k < 4; ++k) {
        const MUInt32 q = nbr(g, v, k);
        // Flow in the sink tree runs towards v, so the arc from q to v needs capacity, not the arc
        // out of v.
        if (g->residual[3 - k][q] == 0) continue;
        if (g->label[q] == 1) {
          *path = Path{q, v, 3 - k};
          return true;
        }
        if (g->label[q] == 0) {
          g->label[q] = 2;
          g->parentCode[q] = MUInt8(3 - k);
          g->parentNode[q] = v;
          QCirlce_PUSH_BACK(g, q);
        }
      }
    }
    QCirlce_POP_FRONT(g);
  }
  QCirlce_CLEAR(g);
  return false;
}

// A node in a tree without a direction (parent code 4 or 5) ends a walk; only
// the terminal roots (5) are met in a sound tree.
inline bool hasParentEdge(const GridGraph_2D_4C* g, MUInt32 x) { return g->parentCode[x] < 4; }

// Flow runs from parent to child here, so the arc read is the parent's, in direction 3 - c;
// find_minrf_t reads the child's own arc. Both walks end at the root, whose terminal residual
// limits f as well.
MUInt32 find_minrf_s(const GridGraph_2D_4C* g, MUInt32 s, MUInt32 f) {
  MUInt32 x = s;
  while (hasParentEdge(g, x)) {
    const MInt32 c = g->parentCode[x];
    const MUInt32 p = g->parentNode[x];
    f = std::min<MUInt32>(f, g->residual[3 - c][p]);
    x = p;
  }
  return std::min<MUInt32>(f, g->terminalResidual[x]);
}

MUInt32 find_minrf_t(const GridGraph_2D_4C* g, MUInt32 t, MUInt32 f) {
  MUInt32 x = t;
  while (hasParentEdge(g, x)) {
    const MInt32 c = g->parentCode[x];
    f = std::min<MUInt32>(f, g->residual[c][x]);
    x = g->parentNode[x];
  }
  return std::min<MUInt32>(f, g->terminalResidual[x]);
}

void makeOrphan(GridGraph_2D_4C* g, MUInt32 x) {
  g->parentCode[x] = kNoParent;
  *g->orphanEnd++ = x;
}

// c and p are read before makeOrphan overwrites the parent code. An orphan keeps its label, which
// adopt needs to seek a parent in the same tree.
void aug_s(GridGraph_2D_4C* g, MUInt32 s, MUInt32 f) {
  MUInt32 x = s;
  while (hasParentEdge(g, x)) {
    const MInt32 c = g->parentCode[x];
    const MUInt32 p = g->parentNode[x];
    g->residual[3 - c][p] = MUInt16(g->residual[3 - c][p] - f);
    g->residual[c][x] = addCapped(g->residual[c][x], f);
    if (g->residual[3 - c][p] == 0) makeOrphan(g, x);
    x = p;
  }
  g->terminalResidual[x] = MUInt16(g->terminalResidual[x] - f);
  if (g->terminalResidual[x] == 0) makeOrphan(g, x);
}

void aug_t(GridGraph_2D_4C* g, MUInt32 t, MUInt32 f) {
  MUInt32 x = t;
  while (hasParentEdge(g, x)) {
    const MInt32 c = g->parentCode[x];
    const MUInt32 p = g->parentNode[x];
    g->residual[c][x] = MUInt16(g->residual[c][x] - f);
    g->residual[3 - c][p] = addCapped(g->residual[3 - c][p], f);
    if (g->residual[c][x] == 0) makeOrphan(g, x);
    x = p;
  }
  g->terminalResidual[x] = MUInt16(g->terminalResidual[x] - f);
  if (g->terminalResidual[x] == 0) makeOrphan(g, x);
}

// f starts as the joining arc and shrinks to the smallest residual on the way: arc 7, source side
// 5 and sink side 3 send 3. The orphan list must be emptied before aug_s and aug_t fill it.
void augment(GridGraph_2D_4C* g, const Path& p) {
  MUInt32 f = g->residual[p.k][p.s];
  f = find_minrf_s(g, p.s, f);
  f = find_minrf_t(g, p.t, f);
  g->residual[p.k][p.s] = MUInt16(g->residual[p.k][p.s] - f);
  g->residual[3 - p.k][p.t] = addCapped(g->residual[3 - p.k][p.t], f);
  g->orphanEnd = g->orphanStart;
  aug_s(g, p.s, f);
  aug_t(g, p.t, f);
  g->flow += MInt32(f);
}

void clear_map(GridGraph_2D_4C* g) {
  std::memset(g->originMark, 0, size_t(g->PW) * size_t(g->PH));
}

// 5 when q still reaches its terminal, else 4; marks what it confirms.
MInt32 find_origin(GridGraph_2D_4C* g, MUInt32 q) {
  if (g->originMark[q] == kMark) return 5;
  if (g->parentCode[q] == kNoParent) return 4;
  MUInt32 x = q;
  // The walk stops at a confirmed ancestor or at a root; the loop below then marks the same path,
  // so later queries end early.
  while (g->originMark[x] != kMark) {
    const MUInt8 c = g->parentCode[x];
    if (c == kNoParent) return 4;
    if (c == kTerminal) {
      g->originMark[x] = kMark;
      break;
    }
    x = g->parentNode[x];
  }
  for (MUInt32 y = q; g->originMark[y] != kMark; y = g->parentNode[y]) g->originMark[y] = kMark;
  return 5;
}

// Gives each orphan a new parent in its own tree or frees it. Children of freed nodes are handled
// before the next orphan is taken from the end of its list. A confirmed node does not become an
// orphan in the same round, so a node is listed at most once and the shared buffer suffices.
void adopt(GridGraph_2D_4C* g) {
  clear_map(g);
  MUInt32* orphanCursor = g->orphanEnd;
  g->adoptStart = g->adoptRead = g->adoptEnd = g->orphanEnd;
  static const MInt32 kOrder[4] = {3, 0, 2, 1};  // left, right, up, down
  for (;;) {
    MUInt32* slot;
    if (g->adoptRead < g->adoptEnd) {
      slot = g->adoptRead++;
    } else if (orphanCursor > g->orphanStart) {
      slot = --orphanCursor;
    } else {
      break;
    }
    // Slots of adopted nodes stay 0, and freed nodes are written back for the final sweep. Node 0
    // can stand for empty because it is a border node: pixel (0, 0) is node 9.
    const MUInt32 p = *slot;
    *slot = 0;
    const MUInt8 lp = g->label[p];
    bool adopted = false;
    for (MInt32 k : kOrder) {
      const MUInt32 q = nbr(g, p, k);
      if (g->label[q] != lp) continue;
      // The arc needs room in the direction of flow: from p to q in the sink tree, from q to p in
      // the source tree.
      const MUInt16 r = lp == 2 ? g->residual[k][p] : g->residual[3 - k][q];
      if (r == 0 || find_origin(g, q) != 5) continue;
      g->parentCode[p] = MUInt8(k);
      g->parentNode[p] = q;
      g->originMark[p] = kMark;
      adopted = true;
      break;
    }
    if (adopted) continue;
    g->label[p] = 0;
    *slot = p;
    for (MInt32 k : kOrder) {
      const MUInt32 q = nbr(g, p, k);
      if (g->label[q] == lp && g->parentCode[q] < 4 && g->parentNode[q] == p) {
        g->parentCode[q] = kNoParent;
        *g->adoptEnd++ = q;
      }
    }
  }
  // Freed nodes, in buffer order, wake the tree nodes that can grow into them.
  for (MUInt32* s = g->orphanStart; s < g->adoptEnd; ++s) {
    const MUInt32 p = *s;
    if (p == 0) continue;
    for (MInt32 k = 0; k < 4; ++k) {
      const MUInt32 q = nbr(g, p, k);
      const MUInt8 lq = g->label[q];
      if ((lq == 1 && g->residual[3 - k][q] > 0) || (lq == 2 && g->residual[k][p] > 0))
        QCirlce_PUSH_BACK(g, q);
    }
    *s = 0;
  }
  g->orphanEnd = g->orphanReset = g->orphanStart;
  g->adoptStart = g->adoptRead = g->adoptEnd = g->orphanStart;
}

}  // namespace

// The record is zeroed first, so GridGraph_2D_4C_uninit finds no block after a refused init.
// Returns 2 for bad arguments and 4 when the size is too large or memory is lacking.
MInt32 GridGraph_2D_4C_init(GridGraph_2D_4C* g, MInt32 W, MInt32 H, MMemContext ctx) {
  if (!g) return 2;
  std::memset(g, 0, sizeof(*g));
  g->context = ctx;
  if (W < 1 || H < 1 || W > 0xFFFF || H > 0xFFFF) return 2;
  // The two extra columns leave a border on both sides before rounding to whole tiles: W = 6 gives
  // 8, W = 7 gives 16.
  const MInt32 PW = std::max(next_higher_mul8(W + 2), 8);
  const MInt32 PH = std::max(next_higher_mul8(H + 2), 8);
  const MInt64 N = MInt64(PW) * PH;
  // Twelve reservations with 64 spare bytes each make 768, and their elements add up to 26 bytes
  // per node. Another array must raise this figure too.
  const MInt64 bytes = 26 * N + 768;
  if (bytes > 0x7FFFFFF0) return 4;
  g->block = static_cast<MUInt8*>(MMemAlloc(ctx, MUInt32(bytes)));
  if (!g->block) return 4;
  std::memset(g->block, 0, size_t(bytes));
  for (MInt32 k = 0; k < 4; ++k) g->reverseDir[k] = MUInt8(3 - k);
  g->W = W;
  g->H = H;
  g->PW = PW;
  g->PH = PH;
  g->B = PW / 8;
  g->tileRowStep = 64 * g->B - 56;
  g->poolPos = g->block;
  const MUInt32 n = MUInt32(N);
  g->label = pool_malloc(g, n + 64);
  g->parentCode = pool_malloc(g, n + 64);
  g->parentNode = reinterpret_cast<MUInt32*>(pool_malloc(g, 4 * (n + 16)));
  for (MInt32 k = 0; k < 4; ++k)
    g->residual[k] = reinterpret_cast<MUInt16*>(pool_malloc(g, 2 * (n + 32)));
  for (MInt32 k = 0; k < 4; ++k) g->reverseResidual[k] = g->residual[3 - k];
  g->terminalResidual = reinterpret_cast<MUInt16*>(pool_malloc(g, 2 * (n + 32)));
  g->originMark = pool_malloc(g, n + 64);
  g->activeMark = pool_malloc(g, n + 64);
  g->queueStart = reinterpret_cast<MUInt32*>(pool_malloc(g, 4 * (n + 16)));
  MUInt32* lists = reinterpret_cast<MUInt32*>(pool_malloc(g, 4 * (n + 16)));
  // Zero would read as a parent to the right.
  std::memset(g->parentCode, kNoParent, n);
  g->queueCapacity = W * H;
  QCirlce_CLEAR(g);
  // The three lists share one buffer: compute_maxflow uses up the terminal list before the first
  // orphan is written.
  g->terminalStart = g->terminalRead = g->terminalEnd = lists;
  g->orphanStart = g->orphanEnd = g->orphanReset = lists;
  g->adoptStart = g->adoptRead = g->adoptEnd = lists;
  return 0;
}

void GridGraph_2D_4C_uninit(GridGraph_2D_4C* g) {
  if (!g || !g->block) return;
  MMemFree(g->context, g->block);
  g->block = nullptr;
}

// Shifts by the border, then combines tile and position: with B = 2, pixel (9, 2) becomes X = 10,
// Y = 3 and node 2 + 24 + 64 = 90.
MInt32 node_id(const GridGraph_2D_4C* g, MInt32 x, MInt32 y) {
  const MInt32 X = x + 1, Y = y + 1;
  return (X & 7) + 8 * (Y & 7) + 64 * ((X >> 3) + g->B * (Y >> 3));
}

MInt32 neighbor_id(const GridGraph_2D_4C* g, MInt32 n, MInt32 k) {
  return MInt32(nbr(g, MUInt32(n), k));
}

// Sets both arcs of a pair, so a later call from the other end overwrites these values.
void set_neighbor_cap(GridGraph_2D_4C* g, MInt32 node, MInt32 dx, MInt32 dy, MUInt16 cap,
                      MUInt16 reverseCap) {
  if (dx < -1 || dx > 1 || dy < -1 || dy > 1) return;
  const MUInt8 k = kOffsetsToArc[3 * (dy + 1) + (dx + 1)];
  if (k == 255) return;
  const MUInt32 n = MUInt32(node);
  g->residual[k][n] = cap;
  g->residual[3 - k][nbr(g, n, k)] = reverseCap;
}

void set_terminal_cap(GridGraph_2D_4C* g, MInt32 node, MUInt32 cs, MUInt32 ct) {
  const MUInt32 n = MUInt32(node);
  cs = std::min<MUInt32>(cs, 0xFFFF);
  ct = std::min<MUInt32>(ct, 0xFFFF);
  MUInt8 tree = 0;
  // The part common to both capacities passes straight through the node: cs = 9 and ct = 4 add 4
  // to the flow and leave a source-tree node with 5.
  if (cs && ct) {
    if (cs > ct) {
      g->flow += MInt32(ct);
      tree = 1;
      g->terminalResidual[n] = MUInt16(cs - ct);
    } else if (cs < ct) {
      g->flow += MInt32(cs);
      tree = 2;
      g->terminalResidual[n] = MUInt16(ct - cs);
    } else {
      g->flow += MInt32(cs);
      g->terminalResidual[n] = 0;
      g->parentCode[n] = kNoParent;
      return;
    }
  } else if (cs) {
    tree = 1;
    g->terminalResidual[n] = MUInt16(cs);
  } else if (ct) {
    tree = 2;
    g->terminalResidual[n] = MUInt16(ct);
  } else {
    return;
  }
  g->label[n] = tree;
  g->parentCode[n] = kTerminal;
  // The origin marks are free until the flow starts: they flag listed nodes.
  if (g->originMark[n] != kMark) {
    g->originMark[n] = kMark;
    *g->terminalEnd++ = n;
  }
}

void compute_maxflow(GridGraph_2D_4C* g) {
  if (!g || !g->block) return;
  static const MInt32 kOrder[4] = {3, 0, 2, 1};
  for (MUInt32* it = g->terminalStart; it < g->terminalEnd; ++it) {
    const MUInt32 v = *it;
    g->originMark[v] = 0;
    const MUInt8 lv = g->label[v];
    for (MInt32 k : kOrder) {
      const MUInt32 q = nbr(g, v, k);
      // A source node is queued for a sink neighbour too, while a sink node looks only for free
      // ones; a touching pair is found from the source side.
      const bool reach = lv == 1   ? (g->label[q] != 1 && g->residual[k][v] > 0)
                         : lv == 2 ? (g->label[q] == 0 && g->residual[3 - k][q] > 0)
                                   : false;
      if (reach) {
        QCirlce_PUSH_BACK(g, v);
        break;
      }
    }
  }
  g->terminalRead = g->terminalEnd = g->terminalStart;
  Path p{};
  while (grow(g, &p)) {
    ++g->augmentations;
    augment(g, p);
    adopt(g);
  }
}

// Free nodes fall in segment 0 with the source tree; only the sink tree gives 1.
MInt32 get_segment(const GridGraph_2D_4C* g, MInt32 node) { return kMapLabel[g->label[node] % 3]; }

MInt32 get_flow(const GridGraph_2D_4C* g) { return g->flow; }
