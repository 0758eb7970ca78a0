// The boosting loop: stage after stage, bootstrap the stage's windows through
// the cascade so far, boost its weak classifiers, set its threshold on the
// validation positives, and checkpoint.
//
// Determinism: every random choice draws from a seed derived from the run's
// seed and the stage (and round, unit) it belongs to, and every parallel
// step writes per-index results that are combined in index order, so the
// same seed and data give the same cascade on any number of threads, and a
// run resumed from a checkpoint gives what an uninterrupted run gives.
#include "tools/boost/boost.h"

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace zkboost {

// ---- seeds, generator, threads ----------------------------------------------

namespace {

inline uint64_t splitmix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

uint64_t mixSeed(uint64_t seed, uint64_t a, uint64_t b, uint64_t c) {
  uint64_t x = seed;
  uint64_t h = splitmix(x);
  for (uint64_t v : {a, b, c}) {
    x ^= v + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h = splitmix(x);
  }
  return h;
}

Rng::Rng(uint64_t seed) {
  uint64_t x = seed;
  for (uint64_t& s : s_) s = splitmix(x);
}

uint64_t Rng::next() {
  const uint64_t r = rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return r;
}

uint64_t Rng::below(uint64_t n) {
  // Rejection keeps the draw uniform; the loop almost never repeats.
  const uint64_t limit = std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % n;
  uint64_t r;
  do r = next();
  while (r >= limit);
  return r % n;
}

double Rng::unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }

void parallelFor(size_t n, int threads, const std::function<void(size_t, size_t)>& fn) {
  if (n == 0) return;
  const size_t parts = std::max<size_t>(1, std::min<size_t>(size_t(std::max(threads, 1)), n));
  if (parts == 1) {
    fn(0, n);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(parts - 1);
  for (size_t p = 1; p < parts; p++)
    pool.emplace_back([&, p] { fn(n * p / parts, n * (p + 1) / parts); });
  fn(0, n / parts);
  for (std::thread& t : pool) t.join();
}

// ---- windows ----------------------------------------------------------------

namespace {

struct Store {
  size_t bytes = 0;
  std::vector<uint8_t> data;
  size_t size() const { return bytes ? data.size() / bytes : 0; }
  const uint8_t* at(size_t i) const { return data.data() + i * bytes; }
  void add(const uint8_t* w) { data.insert(data.end(), w, w + bytes); }
  std::vector<const uint8_t*> pointers() const {
    std::vector<const uint8_t*> p(size());
    for (size_t i = 0; i < p.size(); i++) p[i] = at(i);
    return p;
  }
};

// How many of the first `stages` stages each of n windows passes: the sums
// are built weak by weak over the windows still in, one family call per weak
// classifier.
void reachOf(const Family& family, const Cascade& cascade, size_t stages,
             const uint8_t* const* windows, size_t n, std::vector<uint8_t>* reach) {
  reach->assign(n, uint8_t(stages));
  std::vector<size_t> live(n);
  std::vector<const uint8_t*> ptr(windows, windows + n);
  for (size_t i = 0; i < n; i++) live[i] = i;
  std::vector<int64_t> sum;
  std::vector<uint8_t> bins;
  for (size_t s = 0; s < stages && !live.empty(); s++) {
    const Stage& st = cascade.stages[s];
    const size_t m = live.size();
    sum.assign(m, 0);
    bins.resize(m);
    for (const Weak& w : st.weak) {
      family.bins(w.feature, w.mapping, ptr.data(), m, bins.data());
      for (size_t i = 0; i < m; i++) sum[i] += w.response[bins[i]];
    }
    size_t k = 0;
    for (size_t i = 0; i < m; i++) {
      if (sum[i] > st.threshold) {
        live[k] = live[i];
        ptr[k] = ptr[i];
        k++;
      } else {
        (*reach)[live[i]] = uint8_t(s);
      }
    }
    live.resize(k);
    ptr.resize(k);
  }
}

// The windows of `source` that pass exactly `depth` of the first `stages`
// stages (depth == stages: the windows the cascade so far accepts), at most
// perUnit of one unit (0: all of them), at most quota in all (0: no limit),
// the units visited in an order the random generator draws. *tried counts the
// windows looked at in the units taken.
void collect(const Family& family, const Cascade& cascade, size_t stages, size_t depth,
             const Source& source, size_t quota, size_t perUnit, uint64_t seed, int threads,
             Store* out, uint64_t* tried) {
  out->bytes = family.windowBytes();
  const size_t start = out->size();
  if (tried) *tried = 0;
  const size_t units = source.units();
  std::vector<size_t> order(units);
  for (size_t i = 0; i < units; i++) order[i] = i;
  Rng rng(seed);
  for (size_t i = units; i > 1; i--) std::swap(order[i - 1], order[rng.below(i)]);
  const size_t batch = size_t(std::max(threads, 1)) * 32;
  struct UnitResult {
    std::vector<uint8_t> windows;
    uint64_t seen = 0;
  };
  const size_t bytes = out->bytes;
  for (size_t first = 0; first < units; first += batch) {
    const size_t count = std::min(batch, units - first);
    std::vector<UnitResult> results(count);
    parallelFor(count, threads, [&](size_t b, size_t e) {
      std::vector<uint8_t> buf;
      std::vector<const uint8_t*> ptr;
      std::vector<uint8_t> reach;
      for (size_t i = b; i < e; i++) {
        const size_t unit = order[first + i];
        buf.clear();
        source.windows(unit, [&](const uint8_t* w) { buf.insert(buf.end(), w, w + bytes); });
        const size_t n = buf.size() / bytes;
        ptr.resize(n);
        for (size_t j = 0; j < n; j++) ptr[j] = buf.data() + j * bytes;
        reachOf(family, cascade, stages, ptr.data(), n, &reach);
        std::vector<size_t> kept;
        for (size_t j = 0; j < n; j++)
          if (reach[j] == depth) kept.push_back(j);
        if (perUnit && kept.size() > perUnit) {
          Rng pick(mixSeed(seed, unit, 7));
          for (size_t j = 0; j < perUnit; j++) std::swap(kept[j], kept[j + pick.below(kept.size() - j)]);
          kept.resize(perUnit);
          std::sort(kept.begin(), kept.end());
        }
        UnitResult& r = results[i];
        r.seen = n;
        for (size_t j : kept) r.windows.insert(r.windows.end(), ptr[j], ptr[j] + bytes);
      }
    });
    for (const UnitResult& r : results) {
      if (tried) *tried += r.seen;
      const size_t have = out->size() - start, got = r.windows.size() / bytes;
      const size_t take = quota ? std::min(got, quota - have) : got;
      out->data.insert(out->data.end(), r.windows.begin(), r.windows.begin() + ptrdiff_t(take * bytes));
      if (quota && out->size() - start >= quota) return;
    }
  }
}

// A random subset of at most `keep` windows, in their original order.
void thin(Store* s, size_t keep, uint64_t seed) {
  const size_t n = s->size();
  if (keep == 0 || n <= keep) return;
  std::vector<size_t> idx(n);
  for (size_t i = 0; i < n; i++) idx[i] = i;
  Rng rng(seed);
  for (size_t i = 0; i < keep; i++) std::swap(idx[i], idx[i + rng.below(n - i)]);
  idx.resize(keep);
  std::sort(idx.begin(), idx.end());
  std::vector<uint8_t> data;
  data.reserve(keep * s->bytes);
  for (size_t i : idx) data.insert(data.end(), s->at(i), s->at(i) + s->bytes);
  s->data.swap(data);
}

// ---- the weak learner ---------------------------------------------------------

struct Histogram {
  double pos[kBins];
  double neg[kBins];
};

// Responses of one weak classifier from its histograms and the loss they give
// (the total weight after the update: sum of w exp(-y r)).
double responsesOf(const Histogram& h, const Options& o, double meanWeight, int32_t out[kBins]) {
  const double eps = o.smoothing * meanWeight;
  double z = 0;
  for (int b = 0; b < kBins; b++) {
    // Neighbouring bins hold neighbouring feature values: a [1 2 1] kernel
    // keeps a thinly filled bin from taking an extreme response of its own.
    const int lo = b > 0 ? b - 1 : b, hi = b + 1 < kBins ? b + 1 : b;
    const double p = 0.25 * (h.pos[lo] + 2 * h.pos[b] + h.pos[hi]);
    const double n = 0.25 * (h.neg[lo] + 2 * h.neg[b] + h.neg[hi]);
    double r = 0.5 * std::log((p + eps) / (n + eps));
    r = std::max(-o.maxResponse, std::min(o.maxResponse, r));
    const int64_t q = std::llround(r * o.responseScale);
    out[b] = int32_t(q);
    const double rq = double(q) / o.responseScale;
    z += h.pos[b] * std::exp(-rq) + h.neg[b] * std::exp(rq);
  }
  return z;
}

struct Choice {
  double z = std::numeric_limits<double>::infinity();
  size_t index = 0;  // in the pool
  Weak weak;
};

// One round: the pool's best weak classifier over the training windows.
Choice searchRound(const Family& family, const std::vector<uint64_t>& pool,
                   const std::vector<const uint8_t*>& windows, const std::vector<uint8_t>& label,
                   const std::vector<double>& weight, const std::vector<const uint8_t*>& fitSet,
                   const Options& o) {
  const size_t n = windows.size();
  const double meanWeight = 1.0 / double(std::max<size_t>(n, 1));
  const int threads = std::max(o.threads, 1);
  std::vector<Choice> best(static_cast<size_t>(threads));
  // Each thread takes a contiguous slice of the pool and walks the windows in
  // blocks for a group of features at a time, so that a block stays in cache
  // while every feature of the group reads it.
  constexpr size_t kGroup = 128, kBlock = 1024;
  const size_t parts = std::min<size_t>(size_t(threads), std::max<size_t>(pool.size(), 1));
  parallelFor(parts, threads, [&](size_t pb, size_t pe) {
    for (size_t part = pb; part < pe; part++) {
      const size_t b = pool.size() * part / parts, e = pool.size() * (part + 1) / parts;
      Choice& mine = best[part];
      std::vector<Mapping> maps(kGroup);
      std::vector<Histogram> hist(kGroup);
      std::vector<uint8_t> bins(kBlock);
      for (size_t g0 = b; g0 < e; g0 += kGroup) {
        const size_t gn = std::min(kGroup, e - g0);
        for (size_t g = 0; g < gn; g++) {
          maps[g] = family.fit(pool[g0 + g], fitSet.data(), fitSet.size());
          std::memset(&hist[g], 0, sizeof(Histogram));
        }
        for (size_t w0 = 0; w0 < n; w0 += kBlock) {
          const size_t wn = std::min(kBlock, n - w0);
          for (size_t g = 0; g < gn; g++) {
            family.bins(pool[g0 + g], maps[g], windows.data() + w0, wn, bins.data());
            Histogram& h = hist[g];
            for (size_t i = 0; i < wn; i++) {
              double* to = label[w0 + i] ? h.pos : h.neg;
              to[bins[i]] += weight[w0 + i];
            }
          }
        }
        for (size_t g = 0; g < gn; g++) {
          int32_t r[kBins];
          const double z = responsesOf(hist[g], o, meanWeight, r);
          if (z < mine.z) {
            mine.z = z;
            mine.index = g0 + g;
            mine.weak.feature = pool[g0 + g];
            mine.weak.mapping = maps[g];
            std::memcpy(mine.weak.response, r, sizeof(r));
          }
        }
      }
    }
  });
  Choice out;
  for (const Choice& c : best)
    if (c.z < out.z || (c.z == out.z && c.index < out.index)) out = c;
  return out;
}

// Stage sums of the windows for one stage, in parallel.
std::vector<int64_t> sumsOf(const Family& family, const Stage& stage,
                            const std::vector<const uint8_t*>& windows, int threads) {
  std::vector<int64_t> sums(windows.size(), 0);
  parallelFor(windows.size(), threads, [&](size_t b, size_t e) {
    std::vector<uint8_t> bins(e - b);
    for (const Weak& w : stage.weak) {
      family.bins(w.feature, w.mapping, windows.data() + b, e - b, bins.data());
      for (size_t i = b; i < e; i++) sums[i] += w.response[bins[i - b]];
    }
  });
  return sums;
}

double shareAbove(const std::vector<int64_t>& sums, int64_t threshold) {
  if (sums.empty()) return 0;
  size_t k = 0;
  for (int64_t s : sums) k += s > threshold;
  return double(k) / double(sums.size());
}

void say(const Options& o, const std::string& s) {
  if (o.log) o.log(s);
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

}  // namespace

bool lowerThreshold(Stage* st, int64_t limit) {
  if (st->threshold <= limit || st->weak.empty()) return true;
  const int64_t shift = st->threshold - limit;
  const int64_t n = int64_t(st->weak.size());
  Stage out = *st;
  // The evaluations add a stage's responses in 32 bits: every sum the
  // lowered stage can give must fit, or a wrapped sum would pass.
  int64_t lowest = 0, highest = 0;
  for (int64_t j = 0; j < n; j++) {
    const int64_t part = shift / n + (j < shift % n ? 1 : 0);
    int32_t* resp = out.weak[size_t(j)].response;
    for (int b = 0; b < kBins; b++) {
      const int64_t v = int64_t(resp[b]) - part;
      if (v < std::numeric_limits<int32_t>::min()) return false;
      resp[b] = int32_t(v);
    }
    lowest += *std::min_element(resp, resp + kBins);
    highest += *std::max_element(resp, resp + kBins);
  }
  if (lowest < std::numeric_limits<int32_t>::min() || highest > std::numeric_limits<int32_t>::max()) return false;
  out.threshold = limit;
  *st = out;
  return true;
}

int64_t stageSum(const Family& family, const Stage& stage, const uint8_t* window) {
  int64_t s = 0;
  for (const Weak& w : stage.weak) {
    uint8_t b;
    family.bins(w.feature, w.mapping, &window, 1, &b);
    s += w.response[b];
  }
  return s;
}

int evaluate(const Family& family, const Cascade& cascade, const uint8_t* window, int stages) {
  const size_t last = stages < 0 ? cascade.stages.size()
                                 : std::min(cascade.stages.size(), size_t(stages));
  for (size_t s = 0; s < last; s++)
    if (stageSum(family, cascade.stages[s], window) <= cascade.stages[s].threshold) return int(s);
  return -1;
}

// ---- training -----------------------------------------------------------------

bool train(const Family& family, const SourcesFor& sourcesFor, const Options& o, Cascade* cascade,
           std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // A weight of zero or less would leave a stage of hard negatives only
  // with no weight to learn from, or learn them the wrong way round.
  if (!(o.hardWeight > 0) || !std::isfinite(o.hardWeight)) return fail("the hard weight must be a positive number");
  // A share above 1 would let the hard negatives outnumber the stage's
  // negatives (and the count of the others wrap); NaN or below 0 is no share.
  if (!(o.hardShare >= 0 && o.hardShare <= 1)) return fail("the hard share must lie between 0 and 1");
  // A stage's threshold drops (1 - rate) of the validation positives: a
  // rate above 1, below 0 or NaN has no count to drop (its conversion to a
  // count is undefined).
  auto share = [](double r) { return r >= 0 && r <= 1; };
  bool shares = share(o.hitRate) && share(o.exhaustedHitRate);
  for (double r : o.stageHitRates) shares = shares && share(r);
  if (!shares) return fail("a hit rate must lie between 0 and 1");
  if (!o.checkpoint.empty()) {
    std::ifstream probe(o.checkpoint);
    if (probe) {
      Cascade saved;
      std::string print, why;
      if (!readCascade(o.checkpoint, &saved, &print, &why)) return fail(o.checkpoint + ": " + why);
      if (print != o.fingerprint)
        return fail(o.checkpoint + " was made by another run (fingerprint differs)");
      *cascade = saved;
      say(o, fmt("resumed from %s: %zu stages", o.checkpoint.c_str(), saved.stages.size()));
    }
  }
  // A checkpoint (or a start the caller read) may be damaged or of another
  // family: its features are checked before any window is evaluated.
  if (!heldBy(family, *cascade)) return fail("the cascade holds a feature that is not of this family");
  if (cascade->stages.size() > o.stageSizes.size()) return fail("more stages than the shape");
  for (size_t s = 0; s < cascade->stages.size(); s++)
    if (cascade->stages[s].weak.size() != size_t(o.stageSizes[s]))
      return fail(fmt("stage %zu holds %zu weak classifiers, the shape %d", s,
                      cascade->stages[s].weak.size(), o.stageSizes[s]));
  for (size_t s = cascade->stages.size(); s < o.stageSizes.size(); s++) {
    const auto t0 = std::chrono::steady_clock::now();
    const StageSources src = sourcesFor(int(s));
    if (!src.positives || !src.negatives || !src.validPositives || !src.validNegatives)
      return fail(fmt("stage %zu has no sources", s));
    Store pos, neg, vpos, vneg;
    collect(family, *cascade, s, s, *src.positives, 0, 0, mixSeed(o.seed, s, 1), o.threads, &pos,
            nullptr);
    thin(&pos, o.positives, mixSeed(o.seed, s, 2));
    collect(family, *cascade, s, s, *src.validPositives, 0, 0, mixSeed(o.seed, s, 4), o.threads,
            &vpos, nullptr);
    thin(&vpos, o.validPositives, mixSeed(o.seed, s, 5));
    if (pos.size() == 0 || vpos.size() == 0) return fail(fmt("stage %zu: no positives left", s));
    // Negatives: windows the cascade so far accepts. Once it accepts too few
    // of them, the windows that came nearest (rejected by its last stage,
    // then by the one before, ...) fill the set, so that every stage of the
    // shape still learns from the hardest negatives there are.
    size_t depth = s;
    uint64_t tried = 0, vtried = 0;
    if (src.hardNegatives)
      collect(family, *cascade, s, s, *src.hardNegatives, size_t(o.hardShare * double(o.negatives)), o.hardPerUnit,
              mixSeed(o.seed, s, 10), o.threads, &neg, nullptr);
    const size_t hard = neg.size();
    collect(family, *cascade, s, s, *src.negatives, o.negatives - hard, o.negativesPerUnit,
            mixSeed(o.seed, s, 3), o.threads, &neg, &tried);
    collect(family, *cascade, s, s, *src.validNegatives, o.validNegatives, o.negativesPerUnit,
            mixSeed(o.seed, s, 6), o.threads, &vneg, &vtried);
    const size_t accepted = neg.size() - hard;
    while (neg.size() < std::max<size_t>(1, o.negatives / 4) && depth > 0) {
      depth--;
      collect(family, *cascade, s, depth, *src.negatives, o.negatives - neg.size(),
              o.negativesPerUnit, mixSeed(o.seed, s, 3, depth), o.threads, &neg, nullptr);
    }
    if (neg.size() == 0) return fail(fmt("stage %zu: no negative windows", s));
    if (depth < s)
      say(o, fmt("stage %zu: the cascade accepts %zu negatives; the rest passed %zu stages", s,
                 accepted, depth));
    say(o, fmt("stage %zu: %zu positives, %zu negatives (%zu hard, the rest of %llu windows tried), "
               "validation %zu / %zu",
               s, pos.size(), neg.size(), hard, (unsigned long long)tried, vpos.size(), vneg.size()));

    // Training windows: positives first, then negatives (the hard ones
    // first); equal class weight, a hard negative counting hardWeight times
    // another negative.
    std::vector<const uint8_t*> win = pos.pointers();
    const std::vector<const uint8_t*> negp = neg.pointers();
    win.insert(win.end(), negp.begin(), negp.end());
    const size_t n = win.size(), np = pos.size();
    std::vector<uint8_t> label(n, 0);
    std::fill(label.begin(), label.begin() + ptrdiff_t(np), 1);
    std::vector<double> weight(n);
    const double negMass = o.hardWeight * double(hard) + double(n - np - hard);
    for (size_t i = 0; i < n; i++)
      weight[i] = i < np ? 0.5 / double(np) : 0.5 * (i < np + hard ? o.hardWeight : 1.0) / negMass;
    // The windows a feature's mapping is chosen from: a fixed draw of both
    // classes for the whole stage.
    std::vector<const uint8_t*> fitSet;
    {
      Rng r(mixSeed(o.seed, s, 8));
      const size_t half = o.fitWindows / 2;
      for (int cls = 0; cls < 2; cls++) {
        const size_t b = cls ? 0 : np, e = cls ? np : n;
        const size_t m = e - b;
        if (m <= half) {
          for (size_t i = b; i < e; i++) fitSet.push_back(win[i]);
        } else {
          for (size_t i = 0; i < half; i++) fitSet.push_back(win[b + r.below(m)]);
        }
      }
    }
    Stage stage;
    std::vector<int64_t> sum(n, 0);
    std::vector<uint8_t> bins(n);
    for (int round = 0; round < o.stageSizes[s]; round++) {
      const std::vector<uint64_t> pool = family.pool(mixSeed(o.seed, s, 9, uint64_t(round)), o.poolSize);
      const Choice c = searchRound(family, pool, win, label, weight, fitSet, o);
      if (!std::isfinite(c.z)) return fail(fmt("stage %zu round %d: no feature", s, round));
      parallelFor(n, o.threads, [&](size_t b, size_t e) {
        family.bins(c.weak.feature, c.weak.mapping, win.data() + b, e - b, bins.data() + b);
      });
      double total = 0;
      for (size_t i = 0; i < n; i++) {
        const int32_t r = c.weak.response[bins[i]];
        sum[i] += r;
        weight[i] *= std::exp((label[i] ? -1.0 : 1.0) * double(r) / o.responseScale);
        total += weight[i];
      }
      for (double& w : weight) w /= total;
      stage.weak.push_back(c.weak);
      if (round < 5 || (round + 1) % 10 == 0 || round + 1 == o.stageSizes[s]) {
        size_t err = 0;
        for (size_t i = 0; i < n; i++) err += (sum[i] > 0) != (label[i] != 0);
        say(o, fmt("stage %zu round %d: loss %.5f, training error at 0 %.4f", s, round + 1, c.z,
                   double(err) / double(n)));
      }
    }
    // Threshold: the highest value that keeps the target share of the
    // validation positives above it (a sum equal to the threshold rejects).
    std::vector<int64_t> vs = sumsOf(family, stage, vpos.pointers(), o.threads);
    std::sort(vs.begin(), vs.end());
    double hit = s < o.stageHitRates.size() ? o.stageHitRates[s] : o.hitRate;
    if (depth < s && o.exhaustedHitRate > 0) hit = o.exhaustedHitRate;
    // The small term keeps 1 - 0.9 (just below 0.1 in binary) times 100
    // from dropping 9 positives where 10 are meant.
    const size_t drop = size_t(std::floor((1.0 - hit) * double(vs.size()) + 1e-9));
    stage.threshold = vs[std::min(drop, vs.size() - 1)] - 1;
    StageStats& st = stage.stats;
    st.positives = np;
    st.negatives = n - np;
    st.validPositives = vpos.size();
    st.validNegatives = vneg.size();
    st.negativesTried = tried;
    st.negativesAccepted = accepted;
    st.hardNegatives = hard;
    st.hitRate = shareAbove(vs, stage.threshold);
    st.falseAccept = shareAbove(sumsOf(family, stage, vneg.pointers(), o.threads), stage.threshold);
    {
      std::vector<int64_t> ps(sum.begin(), sum.begin() + ptrdiff_t(np)), ns(sum.begin() + ptrdiff_t(np), sum.end());
      st.trainHitRate = shareAbove(ps, stage.threshold);
      st.trainFalseAccept = shareAbove(ns, stage.threshold);
    }
    if (!lowerThreshold(&stage, o.thresholdLimit)) return fail(fmt("stage %zu: responses out of range", s));
    cascade->stages.push_back(stage);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    say(o, fmt("stage %zu done in %.0f s: threshold %lld, validation hit rate %.4f, false accepts %.4f "
               "(training %.4f / %.4f)",
               s, secs, (long long)stage.threshold, st.hitRate, st.falseAccept, st.trainHitRate,
               st.trainFalseAccept));
    if (!o.checkpoint.empty()) {
      std::string why;
      if (!writeCascade(o.checkpoint, *cascade, o.fingerprint, &why)) return fail(why);
    }
  }
  return true;
}

// ---- checkpoints --------------------------------------------------------------

bool heldBy(const Family& family, const Cascade& cascade) {
  for (const Stage& s : cascade.stages)
    for (const Weak& w : s.weak)
      if (!family.holds(w.feature)) return false;
  return true;
}

bool writeCascade(const std::string& path, const Cascade& c, const std::string& fingerprint,
                  std::string* error) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) {
      if (error) *error = "cannot write " + tmp;
      return false;
    }
    f << "zkboost-cascade 2\n";
    f << "fingerprint " << fingerprint.size() << " " << fingerprint << "\n";
    f << "stages " << c.stages.size() << "\n";
    for (const Stage& s : c.stages) {
      const StageStats& t = s.stats;
      char stats[256];
      std::snprintf(stats, sizeof stats, "%zu %zu %zu %zu %.17g %.17g %.17g %.17g %llu %zu %zu",
                    t.positives, t.negatives, t.validPositives, t.validNegatives, t.trainHitRate,
                    t.trainFalseAccept, t.hitRate, t.falseAccept,
                    (unsigned long long)t.negativesTried, t.negativesAccepted, t.hardNegatives);
      f << "stage " << s.threshold << " " << s.weak.size() << " " << stats << "\n";
      for (const Weak& w : s.weak) {
        f << "weak " << std::hex << w.feature << std::dec;
        for (int32_t v : w.mapping.v) f << " " << v;
        for (int32_t r : w.response) f << " " << r;
        f << "\n";
      }
    }
    if (!f.flush()) {
      if (error) *error = "cannot write " + tmp;
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = "cannot rename " + tmp;
    return false;
  }
  return true;
}

bool readCascade(const std::string& path, Cascade* c, std::string* fingerprint, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::ifstream f(path, std::ios::binary);
  if (!f) return fail("cannot read " + path);
  std::string word;
  int version = 0;
  if (!(f >> word >> version) || word != "zkboost-cascade" || version != 2) return fail("not a cascade file");
  size_t len = 0;
  if (!(f >> word >> len) || word != "fingerprint") return fail("no fingerprint");
  f.get();
  // The counts of the file are taken no further than it holds: a length or
  // count it cannot hold (a damaged file; "-1" reads as the largest) asks
  // for no memory.
  const std::streamoff at = f.tellg();
  f.seekg(0, std::ios::end);
  const std::streamoff end = f.tellg();
  if (at < 0 || end < at || !f.seekg(at)) return fail("short fingerprint");
  if (len > uint64_t(end - at)) return fail("short fingerprint");
  std::string print(len, '\0');
  if (!f.read(print.data(), std::streamsize(len))) return fail("short fingerprint");
  if (fingerprint) *fingerprint = print;
  size_t stages = 0;
  if (!(f >> word >> stages) || word != "stages") return fail("no stage count");
  Cascade read;
  for (size_t i = 0; i < stages; i++) {
    Stage s;
    size_t weak = 0;
    StageStats& t = s.stats;
    unsigned long long tried = 0;
    if (!(f >> word >> s.threshold >> weak >> t.positives >> t.negatives >> t.validPositives >>
          t.validNegatives >> t.trainHitRate >> t.trainFalseAccept >> t.hitRate >> t.falseAccept >> tried >>
          t.negativesAccepted >> t.hardNegatives) ||
        word != "stage")
      return fail("bad stage line");
    t.negativesTried = tried;
    for (size_t j = 0; j < weak; j++) {
      Weak w;
      if (!(f >> word >> std::hex >> w.feature >> std::dec) || word != "weak") return fail("bad weak line");
      for (int32_t& v : w.mapping.v)
        if (!(f >> v)) return fail("bad mapping");
      for (int32_t& r : w.response)
        if (!(f >> r)) return fail("bad responses");
      s.weak.push_back(w);
    }
    read.stages.push_back(std::move(s));
  }
  *c = std::move(read);
  return true;
}

}  // namespace zkboost
