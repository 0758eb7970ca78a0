// Command-line and list values of the table tools, read whole or refused.
//
// A number is taken only when its whole text is one, within the caller's
// range and finite: std::stoi throws out of main on "abc", std::stoi and
// atof take "8threads" as 8 and "0.9x" as 0.9, "nan" passes every range
// clamp, and std::stoull takes "-1" as the largest count. An option that
// wants a value and has none is refused, never read past argv or dropped.
// Every refusal is one line on stderr naming the option and its value; the
// tools exit 2 on it, as on any other usage error.
#pragma once

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace zkargs {

// A base-10 integer written whole (an optional sign and digits, no space,
// nothing after) within [lo, hi]; nothing otherwise.
inline std::optional<long long> wholeNumber(const std::string& text, long long lo = LLONG_MIN,
                                            long long hi = LLONG_MAX) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size() || errno == ERANGE || v < lo || v > hi) return std::nullopt;
  return v;
}

// A finite number written whole in one of strtod's forms ("0.95", "-2e3")
// within [lo, hi]; nothing otherwise ("nan", "inf", "0.9x", "").
inline std::optional<double> finiteNumber(const std::string& text, double lo = -HUGE_VAL, double hi = HUGE_VAL) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v) || !(v >= lo && v <= hi)) return std::nullopt;
  return v;
}

// More threads than this is a typo, not a machine: the trainers keep a
// record per thread.
constexpr int kMaxThreads = 1024;

// Walks the options of a command line from argv[first]:
//   zkargs::Options args(argc, argv, 4);
//   while (args.next()) {
//     if (args.is("--threads")) args.threads(&threads);
//     else if (args.is("--hit")) args.finite(&hit, 0, 1);
//     else args.unknown();
//   }
//   if (args.failed()) return 2;
// After the first refusal next() is false, so nothing after it is taken.
class Options {
 public:
  Options(int argc, char** argv, int first) : argc_(argc), argv_(argv), i_(first - 1) {}

  // Moves to the next argument; false at the end or once one was refused.
  bool next() {
    if (failed_ || i_ + 1 >= argc_) return false;
    option_ = argv_[++i_];
    value_.clear();
    valued_ = false;
    return true;
  }
  const std::string& option() const { return option_; }
  bool is(const char* name) const { return option_ == name; }
  bool failed() const { return failed_; }

  // The argument after the option (moving past it); false, refused, when
  // the option came last.
  bool text(std::string* out) {
    if (i_ + 1 >= argc_) return refuse("the value is missing");
    value_ = argv_[++i_];
    valued_ = true;
    *out = value_;
    return true;
  }

  // A whole integer within [lo, hi] and the type's range.
  template <class T>
  bool whole(T* out, long long lo = LLONG_MIN, long long hi = LLONG_MAX) {
    if (lo < lowest<T>()) lo = lowest<T>();
    if (hi > highest<T>()) hi = highest<T>();
    std::string t;
    if (!text(&t)) return false;
    const std::optional<long long> v = wholeNumber(t, lo, hi);
    if (!v)
      return refuse("the value is not a whole number" +
                    range(double(lo), double(hi), double(LLONG_MIN), double(LLONG_MAX)));
    *out = static_cast<T>(*v);
    return true;
  }

  // A finite number within [lo, hi].
  bool finite(double* out, double lo = -HUGE_VAL, double hi = HUGE_VAL) {
    std::string t;
    if (!text(&t)) return false;
    const std::optional<double> v = finiteNumber(t, lo, hi);
    if (!v) return refuse("the value is not a finite number" + range(lo, hi, -HUGE_VAL, HUGE_VAL));
    *out = *v;
    return true;
  }

  // A thread count: 1 to kMaxThreads.
  bool threads(int* out) { return whole(out, 1, kMaxThreads); }

  // Refuses the option (with the value taken for it, if any): one line on
  // stderr, and next() is false from here on. Always false.
  bool refuse(const std::string& why) {
    if (valued_)
      std::fprintf(stderr, "%s %s: %s\n", option_.c_str(), value_.empty() ? "\"\"" : value_.c_str(), why.c_str());
    else std::fprintf(stderr, "%s: %s\n", option_.c_str(), why.c_str());
    failed_ = true;
    return false;
  }
  bool unknown() { return refuse("unknown option"); }

 private:
  template <class T>
  static long long lowest() {
    return std::numeric_limits<T>::is_signed ? static_cast<long long>(std::numeric_limits<T>::min()) : 0;
  }
  template <class T>
  static long long highest() {
    return static_cast<unsigned long long>(std::numeric_limits<T>::max()) > static_cast<unsigned long long>(LLONG_MAX)
               ? LLONG_MAX
               : static_cast<long long>(std::numeric_limits<T>::max());
  }
  // " from LO to HI", " of at least LO", " of at most HI" or nothing, as
  // far as the range is narrower than [min, max].
  static std::string range(double lo, double hi, double min, double max) {
    char b[96];
    if (lo > min && hi < max) std::snprintf(b, sizeof b, " from %.15g to %.15g", lo, hi);
    else if (lo > min) std::snprintf(b, sizeof b, " of at least %.15g", lo);
    else if (hi < max) std::snprintf(b, sizeof b, " of at most %.15g", hi);
    else b[0] = '\0';
    return b;
  }

  int argc_;
  char** argv_;
  int i_;
  std::string option_, value_;
  bool valued_ = false, failed_ = false;
};

}  // namespace zkargs
