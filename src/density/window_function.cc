#include "density/window_function.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "density/window.h"

namespace denwin {

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr Nanos kUnit = kNanosPerUnit;

Nanos ceil_div(Nanos a, Nanos b) {  // b > 0
  const Nanos q = a / b;
  return q * b < a ? q + 1 : q;
}

// A non-negative fixed-point number: limbs of 32 bits, least significant
// first, the lowest `fraction` limbs after the point.  Only the operations
// that the logarithms below need, each with a small integer.
class Fixed {
 public:
  Fixed(std::size_t fraction, std::uint32_t whole) : fraction_(fraction), limbs_(fraction + 3, 0) {
    limbs_[fraction] = whole;
  }

  // Each of these truncates: the result lies at most one unit of the last
  // limb below the exact one.
  void multiply(std::uint32_t m) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = static_cast<std::uint64_t>(limb) * m + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
  }
  void divide(std::uint32_t d) {
    std::uint64_t remainder = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      const std::uint64_t part = remainder << 32 | limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(part / d);
      remainder = part % d;
    }
  }
  void add(const Fixed& other) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      const std::uint64_t sum = static_cast<std::uint64_t>(limbs_[i]) + other.limbs_[i] + carry;
      limbs_[i] = static_cast<std::uint32_t>(sum);
      carry = sum >> 32;
    }
  }
  // Requires other <= *this.
  void subtract(const Fixed& other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      const std::int64_t difference = static_cast<std::int64_t>(limbs_[i]) - other.limbs_[i] - borrow;
      borrow = difference < 0;
      limbs_[i] = static_cast<std::uint32_t>(difference + (borrow << 32));
    }
  }
  bool less_than(const Fixed& other) const {
    for (std::size_t i = limbs_.size(); i-- > 0;)
      if (limbs_[i] != other.limbs_[i]) return limbs_[i] < other.limbs_[i];
    return false;
  }
  bool is_zero() const {
    return std::all_of(limbs_.begin(), limbs_.end(), [](std::uint32_t l) { return l == 0; });
  }
  Wide whole() const {
    Wide value = 0;
    for (std::size_t i = limbs_.size(); i-- > fraction_;) value = value << 32 | limbs_[i];
    return value;
  }
  // Whether the fraction lies at least 2^slack units of the last limb away
  // from both 0 and 1: then the whole part is that of every number within
  // 2^slack units.
  bool whole_part_settled(std::size_t slack) const {
    bool all_zero = true, all_one = true;
    for (std::size_t bit = slack; bit < 32 * fraction_; ++bit) {
      const bool set = (limbs_[bit / 32] >> (bit % 32)) & 1;
      all_zero = all_zero && !set;
      all_one = all_one && set;
    }
    return !all_zero && !all_one;
  }

 private:
  std::size_t fraction_;
  std::vector<std::uint32_t> limbs_;
};

// atanh(p / q) for 0 <= p / q <= 1/3, into `sum`; returns a bound on its
// error in units of the last limb.
std::size_t add_atanh(Fixed& sum, std::uint32_t p, std::uint32_t q, std::size_t fraction) {
  Fixed power(fraction, p);
  power.divide(q);
  std::size_t error = 1;
  for (std::uint32_t odd = 1; !power.is_zero(); odd += 2) {
    Fixed term = power;
    term.divide(odd);
    sum.add(term);
    power.multiply(p * p);
    power.divide(q * q);
    error += 3;
  }
  // The terms left out sum to less than the last power's error, 9/8 of it.
  return error + 4;
}

// ln(n) for 1 <= n <= 254, into `sum`; returns its error bound.
std::size_t add_log(Fixed& sum, std::uint32_t n, std::size_t fraction) {
  std::uint32_t power = 1;
  int exponent = 0;
  while (power * 2 <= n) {
    power *= 2;
    ++exponent;
  }
  // ln n = e ln 2 + 2 atanh((n - 2^e) / (n + 2^e)), the ratio below 1/3.
  Fixed log2(fraction, 0);
  std::size_t error = add_atanh(log2, 1, 3, fraction) * 2 * static_cast<std::size_t>(exponent);
  log2.multiply(static_cast<std::uint32_t>(2 * exponent));
  sum.add(log2);
  Fixed rest(fraction, 0);
  error += 2 * add_atanh(rest, n - power, n + power, fraction);
  rest.multiply(2);
  sum.add(rest);
  return error + 2;
}

// |ln(k / (255 - k))| to `fraction` limbs, with its error bound.
struct Logarithm {
  Fixed value;
  std::size_t error;
};

Logarithm log_ratio(int k, std::size_t fraction) {
  const bool negative = k < 128;  // ln(k / (255 - k)) < 0
  const auto larger = static_cast<std::uint32_t>(negative ? 255 - k : k);
  const auto smaller = static_cast<std::uint32_t>(negative ? k : 255 - k);
  Logarithm log{Fixed(fraction, 0), 0};
  Fixed other(fraction, 0);
  log.error = add_log(log.value, larger, fraction) + add_log(other, smaller, fraction);
  log.value.subtract(other);
  return log;
}

// The logarithms of every level, to the places that settle nearly every
// window: worked out once for the process.
constexpr std::size_t kCachedFraction = 5;
const Logarithm& cached_log_ratio(int k) {
  static const std::vector<Logarithm> logs = [] {
    std::vector<Logarithm> all;
    for (int level = 0; level <= 254; ++level)
      all.push_back(level == 0 ? Logarithm{Fixed(kCachedFraction, 0), 0}
                               : log_ratio(level, kCachedFraction));
    return all;
  }();
  return logs[static_cast<std::size_t>(k)];
}

// The first density (10^-9) at which 255 / (1 + exp(-4 (x - c) / w)) is at
// least k, 1 <= k <= 254: x >= c + w / 4 * ln(k / (255 - k)).  The log is
// irrational, so the bound is never a density: computed to more and more
// places until the whole part of w / 4 * |ln| * 10^9 is certain.
Nanos sigmoid_first(Nanos centre, Nanos width, int k) {
  const bool negative = k < 128;
  const auto width_low = static_cast<std::uint32_t>(width);
  const auto width_high = static_cast<std::uint32_t>(width >> 32);
  for (std::size_t fraction = kCachedFraction;; fraction += 4) {
    Logarithm log = fraction == kCachedFraction ? cached_log_ratio(k) : log_ratio(k, fraction);
    // Times w / 4, w in units of 10^-9 (below 2^63): the error grows by the
    // same factor, below 2^63.
    Fixed high = log.value;
    log.value.multiply(width_low);
    high.multiply(width_high);
    high.multiply(65536);
    high.multiply(65536);
    log.value.add(high);
    log.value.divide(4);
    std::size_t slack = 64;
    for (std::size_t error = log.error; error > 1; error >>= 1) ++slack;
    if (!log.value.whole_part_settled(slack + 2)) continue;
    const auto whole = static_cast<Nanos>(log.value.whole());
    return negative ? centre - whole : centre + whole + 1;
  }
}

// The first density above c - w / 2, both in units of 10^-9 (w > 0).
Nanos first_above_half(Nanos c, Nanos w) { return w % 2 == 0 ? c - w / 2 + 1 : c - w / 2; }

}  // namespace

WindowSpan centred_span(std::int64_t centre, std::int64_t width) {
  const std::int64_t lower = centre - width / (2 * kNanosPerUnit) * kNanosPerUnit;
  return {lower, lower + width};
}

void split_units(std::int64_t nanos, std::int64_t& whole, std::int64_t& part) {
  whole = nanos / kNanosPerUnit;
  part = nanos % kNanosPerUnit;
  if (part < 0) {
    part += kNanosPerUnit;
    --whole;
  }
}

WindowRule bounds_rule(std::int64_t lower, std::int64_t upper) {
  WindowRule rule;
  split_units(lower, rule.lower, rule.lower_part);
  split_units(upper, rule.upper, rule.upper_part);
  return rule;
}

WindowRule centred_rule(WindowFunction function, std::int64_t centre, std::int64_t width) {
  const WindowSpan span = centred_span(centre, width);
  WindowRule rule = bounds_rule(span.lower, span.upper);
  rule.function = function;
  split_units(centre, rule.centre, rule.centre_part);
  split_units(width, rule.width, rule.width_part);
  return rule;
}

LevelSteps::LevelSteps(const WindowRule& rule)
    : no_data_level_(rule.no_data == NoData::kBlack ? 0 : 255),
      mapped_no_data_(rule.no_data == NoData::kDensity),
      invert_(rule.invert) {
  first_[0] = -kNever;
  const Nanos c = static_cast<Nanos>(rule.centre) * kUnit + rule.centre_part;
  const Nanos w = static_cast<Nanos>(rule.width) * kUnit + rule.width_part;  // 10^-9 too
  // Below the window: where the function gives its minimum by its first case.
  Nanos below = 0;
  switch (rule.function) {
    case WindowFunction::kBounds: {
      // level >= k from lower + k * (upper - lower) / 255 on.
      const Nanos low = static_cast<Nanos>(rule.lower) * kUnit + rule.lower_part;
      const Nanos span = static_cast<Nanos>(rule.upper) * kUnit + rule.upper_part - low;
      for (int k = 1; k <= 255; ++k) first_[k] = ceil_div(255 * low + k * span, 255);
      below = low;
      break;
    }
    case WindowFunction::kLinear:
      // With n = 2 (x - c) + w: level = floor(255 n / (2 (w - 1))), from
      // n > 0 on, 255 from n > 2 (w - 1) on; so level >= k from
      // x = c - w / 2 + k (w - 1) / 255 on.  Width 1: 255 from x > c - 1/2.
      for (int k = 1; k <= 255; ++k)
        first_[k] = w == kUnit ? c - kUnit / 2 + 1
                               : ceil_div(255 * (2 * c - w) + 2 * k * (w - kUnit), 510);
      below = first_above_half(c, w);
      break;
    case WindowFunction::kLinearExact:
      // With m = 2 (x - c) + w: level = floor(255 m / (2 w)), from m > 0
      // on, 255 from m > 2 w on; level >= k from c - w / 2 + k w / 255 on.
      for (int k = 1; k <= 255; ++k) first_[k] = ceil_div(255 * (2 * c - w) + 2 * k * w, 510);
      below = first_above_half(c, w);
      break;
    case WindowFunction::kSigmoid:
      for (int k = 1; k <= 254; ++k) first_[k] = sigmoid_first(c, w, k);
      first_[255] = kNever;
      below = first_above_half(c, w) - (w % 2 == 0 ? 1 : 0);  // the first not below c - w / 2
      break;
  }
  no_data_below_ = std::min<Nanos>(below, static_cast<Nanos>(kNoDataBelow) * kUnit);
}

std::uint8_t LevelSteps::level(Nanos density) const {
  // The number of levels 1..255 whose first density is at most this one.
  return level(density,
               static_cast<int>(std::upper_bound(first_ + 1, first_ + 256, density) - (first_ + 1)));
}

std::uint8_t LevelSteps::level(Nanos density, int reached) const {
  const int level = !mapped_no_data_ && density < no_data_below_ ? no_data_level_ : reached;
  return static_cast<std::uint8_t>(invert_ ? 255 - level : level);
}

}  // namespace denwin
