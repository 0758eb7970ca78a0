// Minimum cut of a 4-connected W x H grid by Boykov-Kolmogorov maximum flow:
// two search trees grown from the terminals, augmentation where they meet and
// adoption of orphans. Nodes live in 8 x 8 tiles with a one-node border, all
// arrays in one allocation; residuals are 16-bit and a reverse residual that
// receives flow is capped at 4096. Init, capacities, one flow, segments, uninit.
#pragma once

#include "platform/mem.h"
#include "platform/mtypes.h"

// Directions: 0 right, 1 down, 2 up, 3 left; the reverse of k is 3 - k.
struct GridGraph_2D_4C {
  MUInt8 reverseDir[4];
  MUInt8* label;        // 0 free, 1 source tree, 2 sink tree
  MUInt8* parentCode;   // 0..3 direction of the parent, 4 none, 5 terminal root
  MUInt32* parentNode;
  MUInt16* residual[4];
  MUInt16* reverseResidual[4];  // residual[3 - k]: read at the neighbour in direction k
  MUInt16* terminalResidual;
  MUInt8* originMark;
  MUInt8* activeMark;
  // Active queue: a ring of capacity + 1 slots, so that a full queue (every
  // grid node active) is told apart from an empty one.
  MUInt32* queueFront;
  MUInt32* queueBack;
  MUInt32* queueStart;
  MInt32 queueCapacity;  // W x H
  MUInt32* terminalRead;
  MUInt32* terminalEnd;
  MUInt32* terminalStart;
  MUInt32* orphanStart;
  MUInt32* orphanEnd;
  MUInt32* orphanReset;
  MUInt32* adoptRead;
  MUInt32* adoptEnd;
  MUInt32* adoptStart;
  MInt32 augmentations;
  MInt32 flow;
  MInt32 W, H;
  MInt32 PW, PH, B, tileRowStep;
  MUInt8* block;
  MUInt8* poolPos;
  MMemContext context;
};

MInt32 GridGraph_2D_4C_init(GridGraph_2D_4C* g, MInt32 W, MInt32 H, MMemContext context);
void GridGraph_2D_4C_uninit(GridGraph_2D_4C* g);
MInt32 node_id(const GridGraph_2D_4C* g, MInt32 x, MInt32 y);
// Neighbour of node n in direction k.
MInt32 neighbor_id(const GridGraph_2D_4C* g, MInt32 n, MInt32 k);
void set_neighbor_cap(GridGraph_2D_4C* g, MInt32 node, MInt32 dx, MInt32 dy, MUInt16 cap,
                      MUInt16 reverseCap);
// A node linked again keeps its first place in the terminal list: the flow is
// the same, and the list (N + 16 entries) cannot overflow however often the
// caller links.
void set_terminal_cap(GridGraph_2D_4C* g, MInt32 node, MUInt32 sourceCap, MUInt32 sinkCap);
void compute_maxflow(GridGraph_2D_4C* g);
MInt32 get_segment(const GridGraph_2D_4C* g, MInt32 node);
MInt32 get_flow(const GridGraph_2D_4C* g);
