// Grid max-flow: terminal links, tiled node numbering, the flow and the cut
// against a plain max-flow, the full active queue and repeated links.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <queue>
#include <random>
#include <vector>

#include "engine/gridGraph.h"

namespace {

// Checks a max-flow solver on a four-connected grid against small worked graphs and against an
// independent matrix-based solver. The flow tests set neighbour and terminal capacities, run
// compute_maxflow, then read the total flow and the side of each node. Segment 1 marks a node that
// can still reach the sink through leftover capacity; other nodes, unconnected ones included, read
// 0. Node numbers are tiled rather than row by row, so capacities and results are addressed
// through id(). The wrapper releases the graph when it leaves scope.
struct Graph {
  GridGraph_2D_4C g{};
  Graph(MInt32 w, MInt32 h) { EXPECT_EQ(GridGraph_2D_4C_init(&g, w, h, 0), 0); }
  ~Graph() { GridGraph_2D_4C_uninit(&g); }
  MInt32 id(MInt32 x, MInt32 y) const { return node_id(&g, x, y); }
};

TEST(GridGraph, SmallGridsFromTheirFigures) {
  {
    Graph t(1, 1);
    // Equal source and sink links on one node let all 4096 units pass straight through and leave
    // nothing over.
    set_terminal_cap(&t.g, t.id(0, 0), 4096, 4096);
    compute_maxflow(&t.g);
    EXPECT_EQ(get_flow(&t.g), 4096);
    EXPECT_EQ(t.g.label[t.id(0, 0)], 0);
    EXPECT_EQ(t.g.parentCode[t.id(0, 0)], 4);
    EXPECT_EQ(get_segment(&t.g, t.id(0, 0)), 0);
  }
  struct Case { MUInt16 edge; MInt32 flow, seg0, seg1, forward, back; };
  // With edge 100 the edge is the bottleneck: it fills up, its reverse grows to 100 + 100 = 200,
  // and only b still reaches the sink. With edge 5000 the terminal links limit the flow to 4096,
  // leaving 5000 - 4096 = 904 forward and neither node with a way to the sink.
  for (const Case c : {Case{100, 100, 0, 1, 0, 200}, Case{5000, 4096, 0, 0, 904, 4096}}) {
    Graph t(2, 1);
    const MInt32 a = t.id(0, 0), b = t.id(1, 0);
    set_neighbor_cap(&t.g, a, 1, 0, c.edge, c.edge);
    set_terminal_cap(&t.g, a, 4096, 0);
    set_terminal_cap(&t.g, b, 0, 4096);
    compute_maxflow(&t.g);
    EXPECT_EQ(get_flow(&t.g), c.flow) << c.edge;
    EXPECT_EQ(get_segment(&t.g, a), c.seg0);
    EXPECT_EQ(get_segment(&t.g, b), c.seg1);
    EXPECT_EQ(t.g.residual[0][a], c.forward);
    // Direction 3 at b is the same link as direction 0 at a, seen from the other end.
    EXPECT_EQ(t.g.residual[3][b], c.back);
  }
  Graph none(5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x + 1 < 5; ++x) set_neighbor_cap(&none.g, none.id(x, y), 1, 0, 9, 9);
  compute_maxflow(&none.g);
  EXPECT_EQ(get_flow(&none.g), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(get_segment(&none.g, none.id(x, y)), 0);
}

TEST(GridGraph, TiledNumbering) {
  Graph t(7, 8);
  // Seven columns plus a border node on each side make 9, rounded up to 16, or two tiles of 8 x 8
  // nodes per row.
  EXPECT_EQ(t.g.PW, 16);
  EXPECT_EQ(t.g.B, 2);
  EXPECT_EQ(t.id(-1, -1), 0);
  // The border moves (0, 0) to column 1, row 1 of the first tile: 1 * 8 + 1 = 9.
  EXPECT_EQ(t.id(0, 0), 9);
  EXPECT_EQ(t.id(6, 0), 15);
  EXPECT_EQ(neighbor_id(&t.g, 15, 0), 72);
  // Column 7 becomes 8 with the border, the start of the second tile: 64 + 1 * 8 + 0 = 72.
  // Stepping right from 15 therefore jumps instead of adding 1.
  EXPECT_EQ(t.id(7, 0), 72);
  EXPECT_EQ(t.id(0, 6), 57);
  EXPECT_EQ(neighbor_id(&t.g, 57, 1), 129);
  // Row 7 becomes 8, in the second row of tiles: 2 * 64 + 0 * 8 + 1 = 129.
  EXPECT_EQ(t.id(0, 7), 129);
  // Every grid node and its four neighbours agree with the coordinates.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 7; ++x) {
      const MInt32 n = t.id(x, y);
      // Directions are 0 right, 1 down, 2 up and 3 left, so the opposite of k is 3 - k.
      EXPECT_EQ(neighbor_id(&t.g, n, 0), t.id(x + 1, y));
      EXPECT_EQ(neighbor_id(&t.g, n, 1), t.id(x, y + 1));
      EXPECT_EQ(neighbor_id(&t.g, n, 2), t.id(x, y - 1));
      EXPECT_EQ(neighbor_id(&t.g, n, 3), t.id(x - 1, y));
    }
  // Offsets other than the four neighbours write nothing.
  set_neighbor_cap(&t.g, t.id(2, 2), 1, 1, 7, 7);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(t.g.residual[k][t.id(2, 2)], 0);
}

// Plain Edmonds-Karp over an adjacency matrix of W x H + 2 vertices.
struct Plain {
  int n, s, t;
  std::vector<long> cap;
  // The matrix size uses n, which works because n is declared before cap and is initialised first.
  explicit Plain(int nodes) : n(nodes + 2), s(nodes), t(nodes + 1), cap(size_t(n) * n, 0) {}
  long& c(int a, int b) { return cap[size_t(a) * n + b]; }
  // Turns cap into the residual capacities while it works, so reachSink describes the cut only
  // after this has run.
  long run() {
    long flow = 0;
    for (;;) {
      std::vector<int> prev(size_t(n), -1);
      // Marks the source as visited; -1 means not reached yet.
      prev[size_t(s)] = s;
      std::queue<int> q;
      q.push(s);
      while (!q.empty() && prev[size_t(t)] < 0) {
        const int u = q.front();
        q.pop();
        for (int v = 0; v < n; ++v)
          if (prev[size_t(v)] < 0 && c(u, v) > 0) {
            prev[size_t(v)] = u;
            q.push(v);
          }
      }
      if (prev[size_t(t)] < 0) return flow;
      long f = LONG_MAX;
      for (int v = t; v != s; v = prev[size_t(v)]) f = std::min(f, c(prev[size_t(v)], v));
      for (int v = t; v != s; v = prev[size_t(v)]) {
        c(prev[size_t(v)], v) -= f;
        // The reverse capacity lets a later path undo part of this one.
        c(v, prev[size_t(v)]) += f;
      }
      flow += f;
    }
  }
  // Vertices from which the sink can be reached in the residual graph.
  std::vector<bool> reachSink() {
    std::vector<bool> r(size_t(n), false);
    r[size_t(t)] = true;
    std::queue<int> q;
    q.push(t);
    while (!q.empty()) {
      const int v = q.front();
      q.pop();
      for (int u = 0; u < n; ++u)
        if (!r[size_t(u)] && c(u, v) > 0) {
          r[size_t(u)] = true;
          q.push(u);
        }
    }
    return r;
  }
};

TEST(GridGraph, RandomGridsMatchAPlainMaxFlow) {
  // A fixed seed keeps the graphs the same on every run.
  std::mt19937 rng(177);
  for (int trial = 0; trial < 40; ++trial) {
    const int w = 1 + int(rng() % (trial < 30 ? 12 : 40)), h = 1 + int(rng() % (trial < 30 ? 12 : 40));
    Graph t(w, h);
    Plain p(w * h);
    auto v = [&](int x, int y) { return y * w + x; };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (x + 1 < w) {
          const MUInt16 a = MUInt16(rng() % 2049), b = MUInt16(rng() % 2049);
          set_neighbor_cap(&t.g, t.id(x, y), 1, 0, a, b);
          p.c(v(x, y), v(x + 1, y)) = a;
          p.c(v(x + 1, y), v(x, y)) = b;
        }
        if (y + 1 < h) {
          const MUInt16 a = MUInt16(rng() % 2049), b = MUInt16(rng() % 2049);
          set_neighbor_cap(&t.g, t.id(x, y), 0, 1, a, b);
          p.c(v(x, y), v(x, y + 1)) = a;
          p.c(v(x, y + 1), v(x, y)) = b;
        }
      }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned kind = rng() % 4;
        // Kind 0 links to the source, 1 to the sink, 2 to both and 3 to neither.
        const MUInt32 cs = kind == 0 || kind == 2 ? rng() % 2049 : 0;
        const MUInt32 ct = kind == 1 || kind == 2 ? rng() % 2049 : 0;
        set_terminal_cap(&t.g, t.id(x, y), cs, ct);
        p.c(p.s, v(x, y)) = cs;
        p.c(v(x, y), p.t) = ct;
      }
    compute_maxflow(&t.g);
    ASSERT_EQ(get_flow(&t.g), p.run()) << trial << " " << w << "x" << h;
    // Must follow run() above. A maximum flow can have several minimum cuts, so the sides are
    // comparable only because both solvers mark exactly the nodes that still reach the sink.
    const auto sinkSide = p.reachSink();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(get_segment(&t.g, t.id(x, y)), sinkSide[size_t(v(x, y))] ? 1 : 0)
            << trial << " at " << x << "," << y;
  }
}

TEST(GridGraph, EveryNodeActiveAtOnce) {
  // A 2 x 2 grid whose queue holds all four nodes when a path is found; a
  // ring of only W x H slots then reads as empty and the flow stops at 8.
  Graph t(2, 2);
  set_neighbor_cap(&t.g, t.id(0, 0), 1, 0, 2, 1);
  set_neighbor_cap(&t.g, t.id(0, 0), 0, 1, 0, 3);
  set_neighbor_cap(&t.g, t.id(1, 0), 0, 1, 2, 0);
  set_neighbor_cap(&t.g, t.id(0, 1), 1, 0, 0, 1);
  set_terminal_cap(&t.g, t.id(0, 0), 2, 4);
  set_terminal_cap(&t.g, t.id(1, 0), 2, 2);
  set_terminal_cap(&t.g, t.id(0, 1), 4, 0);
  set_terminal_cap(&t.g, t.id(1, 1), 2, 4);
  compute_maxflow(&t.g);
  // Nodes with both terminal links pass 2 + 2 + 2 = 6 directly. Node (0, 1) then sends 3 up to (0,
  // 0): 2 leave to the sink there, and 1 goes on through (1, 0) and (1, 1).
  EXPECT_EQ(get_flow(&t.g), 9);
}

TEST(GridGraph, RepeatedLinksStayInTheNodeList) {
  // N = 64 for a 1 x 1 grid: 500 links of one node would run far past the
  // N + 16 entries of the node list if every link were listed.
  Graph t(1, 1);
  for (int i = 0; i < 500; ++i) set_terminal_cap(&t.g, t.id(0, 0), MUInt32(10 + (i & 1)), 0);
  EXPECT_EQ(t.g.terminalEnd - t.g.terminalStart, 1);
  compute_maxflow(&t.g);
  EXPECT_EQ(get_flow(&t.g), 0);
  // The last call, i = 499, set 11. Repeated calls replace the value and do not add up.
  EXPECT_EQ(t.g.terminalResidual[t.id(0, 0)], 11);
}

TEST(GridGraph, InitFailureAndDoubleUninit) {
  alignas(16) static MUInt8 buffer[8192];
  const MMemContext small = MMemMgrCreate(buffer, sizeof(buffer));
  GridGraph_2D_4C g{};
  // With border and tiling a 40 x 40 grid needs 48 x 48 = 2304 nodes, so four residual arrays
  // alone exceed 8192 bytes even at one byte per node.
  EXPECT_EQ(GridGraph_2D_4C_init(&g, 40, 40, small), 4);
  // Uninit must cope with a graph whose init failed and leave it ready for another init.
  GridGraph_2D_4C_uninit(&g);
  EXPECT_EQ(GridGraph_2D_4C_init(&g, 0, 3, 0), 2);
  ASSERT_EQ(GridGraph_2D_4C_init(&g, 3, 3, 0), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g.parentNode) % 64, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g.residual[3]) % 64, 0u);
  GridGraph_2D_4C_uninit(&g);
  // The second call must find nothing left to release.
  GridGraph_2D_4C_uninit(&g);
  EXPECT_EQ(g.block, nullptr);
}

}  // namespace
