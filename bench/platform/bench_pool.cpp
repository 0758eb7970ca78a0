// Pool allocation against the C heap: the engine and the face detectors
// allocate from pools in bursts of small blocks and free them in reverse.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/mem.h"

static void allocFreeBurst(benchmark::State& state, bool pool) {
  static std::vector<unsigned char> buffer(64 << 20);
  const MMemContext ctx = pool ? MMemMgrCreate(buffer.data(), MUInt32(buffer.size())) : 0;
  std::vector<void*> blocks(1024);
  for (auto _ : state) {
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = MMemAlloc(ctx, MUInt32(16 + (i * 37) % 4000));
    for (size_t i = blocks.size(); i-- > 0;) MMemFree(ctx, blocks[i]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(blocks.size()));
}

static void BM_PoolBurst(benchmark::State& state) { allocFreeBurst(state, true); }
static void BM_HeapBurst(benchmark::State& state) { allocFreeBurst(state, false); }
BENCHMARK(BM_PoolBurst);
BENCHMARK(BM_HeapBurst);

BENCHMARK_MAIN();
