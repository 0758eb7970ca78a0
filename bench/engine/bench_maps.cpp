// The map toolkit on one thread beside its peers, on the same input: the
// difference map of a 640 x 480 pair; its labelling and merging beside
// cv::connectedComponentsWithStats (8-connected); the radius-12 box blur
// beside cv::blur (25 x 25, BORDER_REPLICATE); the seam's max-flow on a
// 100 x 140 box beside boost::boykov_kolmogorov_max_flow on the same grid.
// Times in microseconds; the summary prints each ratio ours / peer.
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#include <cstdio>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "engine/DifferenceMap.h"
#include "engine/GeneralAlgorithm.h"
#include "engine/ImageBase.h"
#include "engine/RegionAlgorithm.h"
#include "engine/gridGraph.h"
#include "engine/seam.h"

namespace {

constexpr int kW = 640, kH = 480;

// Smooth texture with a frame that differs in blobs and is 12 levels brighter.
struct Pair {
  ORTL_OFFSCREEN* a = nullptr;
  ORTL_OFFSCREEN* b = nullptr;
  std::vector<MUInt8> diff;
  Pair() {
    VELBROCreateImage_WUN(&a, kW, kH, ORTL_PAF_I444, 0);
    VELBROCreateImage_WUN(&b, kW, kH, ORTL_PAF_I444, 0);
    MUInt32 s = 2024;
    std::vector<int> blobs;
    // Sixty triples of centre x, centre y and radius, from a fixed seed so that every run sees the
    // same pair. The shift by 8 leaves at most 24 bits, so the int is not negative and the radius
    // lies between 4 and 33.
    for (int i = 0; i < 60; ++i) {
      s = s * 1664525u + 1013904223u;
      blobs.push_back(int(s >> 8) % kW);
      s = s * 1664525u + 1013904223u;
      blobs.push_back(int(s >> 8) % kH);
      s = s * 1664525u + 1013904223u;
      blobs.push_back(4 + int(s >> 8) % 30);
    }
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int base = 90 + int(40 * ((x / 37 + y / 23) % 3)) + (x * 3 + y * 5) % 17;
        bool changed = false;
        for (size_t i = 0; i < blobs.size(); i += 3) {
          const int dx = x - blobs[i], dy = y - blobs[i + 1];
          if (dx * dx + dy * dy < blobs[i + 2] * blobs[i + 2]) changed = true;
        }
        a->planes[0][y * a->pitch[0] + x] = MUInt8(base);
        // base lies between 90 and 186, so neither branch overflows a byte. Inside a blob a base
        // of 170 becomes 230 - 56 = 174, only 8 away from the 182 that brightening alone gives;
        // the chroma step of 20 marks the blob there too.
        b->planes[0][y * b->pitch[0] + x] = MUInt8(changed ? 230 - base / 3 : base + 12);
        for (int c = 1; c < 3; ++c) {
          a->planes[c][y * a->pitch[c] + x] = MUInt8(120 + c * 5);
          b->planes[c][y * b->pitch[c] + x] = MUInt8(120 + c * 5 + (changed ? 20 : 0));
        }
      }
    TRegionLabel label{};
    // The label is needed only for the call below. What stays is diff, the input of the labelling
    // and blur benchmarks.
    VELBROTRegionLabel_Init(0, &label, 0, 0, kW, kH, kW, kH, 500);
    diff.resize(size_t(kW) * kH);
    const MInt32 off[2] = {0, 0};
    VELBROGetFrameDiffMap_Optimized(0, nullptr, &label, a, b, diff.data(), off);
    VELBROTRegionLabel_Clear(0, &label);
  }
  ~Pair() {
    VELBROFreeImage_WUN(&a, 0);
    VELBROFreeImage_WUN(&b, 0);
  }
};

// Shared by the benchmarks and by SeamGrid, and built at first use, before the timing loops start.
Pair& pair() {
  static Pair p;
  return p;
}

void BM_DiffMap(benchmark::State& st) {
  Pair& p = pair();
  TRegionLabel label{};
  VELBROTRegionLabel_Init(0, &label, 0, 0, kW, kH, kW, kH, 500);
  std::vector<MUInt8> map(size_t(kW) * kH);
  const MInt32 off[2] = {0, 0};
  for (auto _ : st) {
    VELBROGetFrameDiffMap_Optimized(0, nullptr, &label, p.a, p.b, map.data(), off);
    benchmark::DoNotOptimize(map.data());
  }
  st.counters["regions"] = label.count;
  VELBROTRegionLabel_Clear(0, &label);
}

void BM_Label(benchmark::State& st) {
  Pair& p = pair();
  TRegionLabel label{};
  VELBROTRegionLabel_Init(0, &label, 0, 0, kW, kH, kW, kH, 500);
  for (auto _ : st) {
    // Labelling and merging are timed together, from the same map in each iteration. The counter
    // below gives the regions left after merging, while OpenCV's counts unmerged components.
    VELBROTRegionLabel_RegionLabel(0, nullptr, &label, p.diff.data(), 8, 255, 1);
    VELBROMergeRegion(0, nullptr, &label, nullptr, 0, 3);
    benchmark::DoNotOptimize(label.count);
  }
  st.counters["regions"] = label.count;
  VELBROTRegionLabel_Clear(0, &label);
}

void BM_Label_OpenCV(benchmark::State& st) {
  Pair& p = pair();
  const cv::Mat src(kH, kW, CV_8UC1, p.diff.data());
  cv::Mat labels, stats, centroids;
  int n = 0;
  for (auto _ : st) {
    n = cv::connectedComponentsWithStats(src, labels, stats, centroids, 8, CV_16U);
    benchmark::DoNotOptimize(n);
  }
  // OpenCV's count includes the background as label 0, hence the minus one.
  st.counters["regions"] = n - 1;
}

std::vector<MUInt8> blurInput() {
  std::vector<MUInt8> m(size_t(kW) * kH);
  // Marked pixels become 255; the others get a pattern of 0 to 12 rather than plain zeros. Pixel
  // 5, if unmarked, gets 35 % 13 = 9.
  for (size_t i = 0; i < m.size(); ++i) m[i] = pair().diff[i] ? 255 : MUInt8(i * 7 % 13);
  return m;
}

void BM_Blur(benchmark::State& st) {
  const auto src = blurInput();
  std::vector<MUInt8> m(src.size());
  for (auto _ : st) {
    // The blur works in place, so the input is restored in each iteration; otherwise it would blur
    // its own output again. The copy is part of the measured time.
    std::memcpy(m.data(), src.data(), m.size());
    VELBRO_BoxBlur(0, nullptr, m.data(), kW, kH, 12, 1);
    benchmark::DoNotOptimize(m.data());
  }
}

void BM_Blur_OpenCV(benchmark::State& st) {
  auto src = blurInput();
  const cv::Mat in(kH, kW, CV_8UC1, src.data());
  cv::Mat out;
  for (auto _ : st) {
    cv::blur(in, out, cv::Size(25, 25), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.data);
  }
}

// The seam's grid on a 100 x 140 box: edge capacities from the pair and the
// terminal links of PortionCut2 (box outline to the sink, face outline to the
// source), each node's last link kept.
struct SeamGrid {
  static constexpr int W = 100, H = 140, X0 = 250, Y0 = 150;
  std::vector<MUInt16> right, down;  // edge capacity to the right / below
  std::vector<MUInt32> cs, ct;
  SeamGrid() : right(size_t(W) * H, 0), down(size_t(W) * H, 0), cs(size_t(W) * H, 0), ct(size_t(W) * H, 0) {
    const Pair& p = pair();
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Links join only pixels of the box: the last column has none to the right, the last row
        // none below, and those entries stay 0.
        if (x + 1 < W) right[size_t(y) * W + x] = VELBRO_SeamEdgeCap(p.a, p.b, X0 + x, Y0 + y, X0 + x + 1, Y0 + y);
        if (y + 1 < H) down[size_t(y) * W + x] = VELBRO_SeamEdgeCap(p.a, p.b, X0 + x, Y0 + y, X0 + x, Y0 + y + 1);
      }
    // Sets both terminal capacities on the border pixels of a rectangle, with r and b included.
    // Where two outlines meet, the later call wins.
    auto outline = [&](int l, int t, int r, int b, MUInt32 s, MUInt32 k) {
      for (int y = t; y <= b; ++y)
        for (int x = l; x <= r; ++x)
          if (y == t || y == b || x == l || x == r) cs[size_t(y) * W + x] = s, ct[size_t(y) * W + x] = k;
    };
    outline(0, 0, W - 1, H - 1, 0, 4096);
    // Flow enters at the 196 border pixels of this 40 x 60 rectangle and leaves at the border of
    // the box, so the minimum cut separates the two outlines. The flow cannot exceed 196 * 4096 =
    // 802816, well within MInt32.
    outline(30, 40, 69, 99, 4096, 0);
  }
  // Builds, solves and frees the grid in each call, so repeated calls start from the same
  // capacities and BM_MaxFlow's time includes the building.
  MInt32 ours() const {
    GridGraph_2D_4C g;
    GridGraph_2D_4C_init(&g, W, H, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const MInt32 n = node_id(&g, x, y);
        const size_t i = size_t(y) * W + x;
        // Both directions get the same capacity, so cutting a link costs the same whichever of its
        // pixels ends on the source side.
        if (y + 1 < H) set_neighbor_cap(&g, n, 0, 1, down[i], down[i]);
        if (x + 1 < W) set_neighbor_cap(&g, n, 1, 0, right[i], right[i]);
      }
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t i = size_t(y) * W + x;
        if (cs[i] || ct[i]) set_terminal_cap(&g, node_id(&g, x, y), cs[i], ct[i]);
      }
    compute_maxflow(&g);
    const MInt32 f = get_flow(&g);
    GridGraph_2D_4C_uninit(&g);
    return f;
  }
};

using Traits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
using BGraph = boost::adjacency_list<
    boost::vecS, boost::vecS, boost::directedS,
    boost::property<boost::vertex_index_t, long,
                    boost::property<boost::vertex_color_t, boost::default_color_type,
                                    boost::property<boost::vertex_distance_t, long,
                                                    boost::property<boost::vertex_predecessor_t,
                                                                    Traits::edge_descriptor>>>>,
    boost::property<boost::edge_capacity_t, long,
                    boost::property<boost::edge_residual_capacity_t, long,
                                    boost::property<boost::edge_reverse_t, Traits::edge_descriptor>>>>;

struct BoostGrid {
  BGraph g;
  long source, sink;
  explicit BoostGrid(const SeamGrid& s) : g(SeamGrid::W * SeamGrid::H + 2) {
    const int W = SeamGrid::W, H = SeamGrid::H;
    // The pixels are vertices 0 to 13999, so the source is 14000 and the sink 14001, the two extra
    // vertices of the graph.
    source = W * H;
    sink = W * H + 1;
    auto cap = boost::get(boost::edge_capacity, g);
    auto rev = boost::get(boost::edge_reverse, g);
    // The algorithm needs the opposite of every edge, so each link adds two edges and records each
    // as the other's reverse. Grid links carry their capacity both ways, terminal links 0 on the
    // way back.
    auto link = [&](long u, long v, long c, long back) {
      auto e = boost::add_edge(u, v, g).first;
      auto r = boost::add_edge(v, u, g).first;
      cap[e] = c;
      cap[r] = back;
      rev[e] = r;
      rev[r] = e;
    };
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const long i = long(y) * W + x;
        if (x + 1 < W) link(i, i + 1, s.right[size_t(i)], s.right[size_t(i)]);
        if (y + 1 < H) link(i, i + W, s.down[size_t(i)], s.down[size_t(i)]);
        if (s.cs[size_t(i)]) link(source, i, s.cs[size_t(i)], 0);
        if (s.ct[size_t(i)]) link(i, sink, s.ct[size_t(i)], 0);
      }
  }
  // The algorithm starts by resetting the residual capacities from the edge capacities, so it can
  // run repeatedly on one graph. BM_MaxFlow_Boost builds that graph once, outside the timing.
  long flow() { return boost::boykov_kolmogorov_max_flow(g, source, sink); }
};

const SeamGrid& seamGrid() {
  static SeamGrid s;
  return s;
}

void BM_MaxFlow(benchmark::State& st) {
  const SeamGrid& s = seamGrid();
  MInt32 f = 0;
  for (auto _ : st) {
    f = s.ours();
    benchmark::DoNotOptimize(f);
  }
  st.counters["flow"] = f;
}

void BM_MaxFlow_Boost(benchmark::State& st) {
  BoostGrid b(seamGrid());
  long f = 0;
  for (auto _ : st) {
    f = b.flow();
    benchmark::DoNotOptimize(f);
  }
  st.counters["flow"] = double(f);
}

// The summary in main looks results up by these names. An option that extends a name, as
// UseRealTime does with "/real_time", would make its summary line disappear.
BENCHMARK(BM_DiffMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Label)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Label_OpenCV)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Blur)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Blur_OpenCV)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaxFlow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MaxFlow_Boost)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration for the ratio summary.
class Recorder : public benchmark::ConsoleReporter {
 public:
  // Times are in the unit set for the benchmark, microseconds for those registered here. A later
  // run of the same name replaces the earlier value.
  std::map<std::string, double> us;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) us[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  // Equal flow on the same grid, checked before anything is timed.
  BoostGrid b(seamGrid());
  const long peerFlow = b.flow();
  const MInt32 ourFlow = seamGrid().ours();
  std::printf("max-flow on the 100 x 140 seam grid: ours %d, Boost %ld: %s\n", ourFlow, peerFlow,
              long(ourFlow) == peerFlow ? "equal" : "DIFFERENT");
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  // Prints nothing unless both benchmarks ran, which a filter can prevent. The count() checks come
  // first because operator[] would insert a missing name with the value 0.
  auto ratio = [&](const char* ours, const char* peer, const char* what, double goal) {
    if (!rec.us.count(ours) || !rec.us.count(peer)) return;
    const double r = rec.us[ours] / rec.us[peer];
    std::printf("%-44s %9.1f us vs %9.1f us  ratio %.2f (goal <= %.1f)\n", what, rec.us[ours],
                rec.us[peer], r, goal);
  };
  std::printf("\n");
  if (rec.us.count("BM_DiffMap")) std::printf("%-44s %9.1f us\n", "difference map 640 x 480", rec.us["BM_DiffMap"]);
  ratio("BM_Label", "BM_Label_OpenCV", "labelling + merging / connectedComponents", 1.5);
  ratio("BM_Blur", "BM_Blur_OpenCV", "box blur r 12 / cv::blur 25 x 25", 2.0);
  ratio("BM_MaxFlow", "BM_MaxFlow_Boost", "seam max-flow / boykov_kolmogorov", 1.0);
  benchmark::Shutdown();
  // The exit status tells only whether the two flows agree; a missed goal ratio does not change
  // it.
  return long(ourFlow) == peerFlow ? 0 : 1;
}
