#include "image/run_deflate.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace denwin {

namespace {

// A block's most literals and matches: zlib's, with whose run-length
// strategy the block's files are byte for byte as long.
constexpr std::size_t kBlockSymbols = 1 << 14;
constexpr std::size_t kLongestRun = 258;        // a match's longest length
constexpr std::size_t kStoredMost = 65535;      // a stored block's most bytes
// A block's most bytes of input, but for its last match: so that a block's
// stream, stored at worst, fits in a piece of the output.
constexpr std::size_t kBlockSpan = std::size_t{1} << 20;
constexpr std::size_t kBlockBound =
    kBlockSpan + 258 + 5 * ((kBlockSpan + 258) / kStoredMost + 1) + 16;
// The output handed out at once, at most, for a picture whose stream may
// be longer: two blocks' worth.
constexpr std::size_t kPieceBytes = 2 * kBlockBound;
// What a piece's bytes leave free around them: for its reader, and the
// 8 bytes the last store of bits writes past them.
constexpr std::size_t kRoomAfterPiece = RunDeflate::kRoomAfter + 8;
constexpr int kLiteralCodes = 286;              // literals, the block's end, lengths
constexpr int kEndOfBlock = 256;
constexpr std::uint16_t kPixelBack = 0x8000;  // a match's length: at distance 3
constexpr int kLongestCode = 15;
constexpr int kLongestLengthCode = 7;  // of the code that codes the code lengths

// A length's code (257 on) and its extra bits: the base of each code.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which a block gives the code lengths' own code lengths.
constexpr std::uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct LengthCodes {
  std::uint8_t code[kLongestRun + 1];  // 0 to 28: the code 257 + code of each length
  constexpr LengthCodes() : code() {
    for (int c = 0; c < 29; ++c) {
      const int last = c == 28 ? 258 : kLengthBase[c] + (1 << kLengthExtra[c]) - 1;
      for (int length = kLengthBase[c]; length <= last && length <= 258; ++length)
        code[length] = static_cast<std::uint8_t>(c);
    }
  }
};
constexpr LengthCodes kLengthCodes;

inline std::uint32_t load32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline std::uint64_t load64(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
// Eight bytes with the first in the lowest, on either byte order.
inline std::uint64_t load64_little_endian(const std::uint8_t* at) {
  std::uint64_t value = load64(at);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  return value;
}

// Which of the eight bytes of `differ`, loaded by load64_little_endian(),
// is the first 0: 0 to 7, or 8 where none is.  (A borrow runs only from
// a byte 0 to those after it, so the lowest byte marked is a 0.)
inline std::size_t first_zero_byte(std::uint64_t differ) {
  const std::uint64_t zeros = (differ - 0x0101010101010101ull) & ~differ & 0x8080808080808080ull;
  return zeros == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(zeros)) / 8;
}

// How many of the bytes from `at`, up to `most`, equal those `back`
// bytes before them.
inline std::size_t repeated_bytes(const std::uint8_t* at, std::size_t back, std::size_t most) {
  const std::uint8_t* const before = at - back;
  std::size_t length = 0;
  for (; length + 8 <= most; length += 8) {
    const std::uint64_t differ = load64_little_endian(at + length) ^ load64_little_endian(before + length);
    if (differ != 0) return length + static_cast<std::size_t>(__builtin_ctzll(differ)) / 8;
  }
  while (length < most && at[length] == before[length]) ++length;
  return length;
}

inline void store64_little_endian(std::uint8_t* at, std::uint64_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap64(value);
#endif
  std::memcpy(at, &value, sizeof value);
}

// Bits in the order deflate puts them: the first bit in a byte's lowest.
// Up to 56 bits are put between two calls of flush(), which writes the
// whole bytes; it stores 8 bytes at a time, so the output has room for 8
// bytes past the stream's end.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}
  // `count` bits, the value's lowest first.
  void add(std::uint64_t bits, int count) {
    bits_ |= bits << count_;
    count_ += count;
  }
  void flush() {
    store64_little_endian(out_, bits_);
    out_ += count_ >> 3;
    bits_ >>= count_ & ~7;  // of at most 7 + 56 bits: never all 64
    count_ &= 7;
  }
  void put(std::uint32_t bits, int count) {
    add(bits, count);
    flush();
  }
  int pending() const { return count_; }
  // Fills the last byte with zeros and writes it.
  void align() {
    flush();
    if (count_ > 0) ++out_;
    bits_ = 0;
    count_ = 0;
  }
  // Bytes after align().
  void bytes(const std::uint8_t* from, std::size_t size) {
    if (size > 0) std::memcpy(out_, from, size);  // none from no input at all
    out_ += size;
  }
  std::uint8_t* end() const { return out_; }
  // Goes on writing at `out`, the whole bytes so far handed out: the bits
  // of a byte not yet whole stay.
  void move_to(std::uint8_t* out) { out_ = out; }

 private:
  std::uint8_t* out_;
  std::uint64_t bits_ = 0;
  int count_ = 0;
};

// The depth of each leaf of the shortest code for the `n` ascending
// frequencies in a[], in place of them, deepest first (Moffat and
// Katajainen's in-place computation).
void code_depths(std::uint32_t* a, int n) {
  a[0] += a[1];
  int root = 0, leaf = 2;
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = static_cast<std::uint32_t>(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= n || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = static_cast<std::uint32_t>(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  a[n - 2] = 0;
  for (int next = n - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  int available = 1, taken = 0, depth = 0;
  root = n - 2;
  int next = n - 1;
  while (available > 0) {
    while (root >= 0 && static_cast<int>(a[root]) == depth) {
      ++taken;
      --root;
    }
    while (available > taken) {
      a[next--] = static_cast<std::uint32_t>(depth);
      --available;
    }
    available = 2 * taken;
    ++depth;
    taken = 0;
  }
}

// How many codes of each length for the `n` depths, the deeper folded to
// `longest`, then the sum of 2^-length brought back to 1.
void fold_lengths(const std::uint32_t* depths, int n, int longest, int* count) {
  for (int i = 0; i < n; ++i) ++count[std::min<int>(static_cast<int>(depths[i]), longest)];
  std::uint32_t total = 0;
  for (int length = longest; length > 0; --length)
    total += static_cast<std::uint32_t>(count[length]) << (longest - length);
  while (total != 1u << longest) {
    --count[longest];
    for (int length = longest - 1; length > 0; --length)
      if (count[length] != 0) {
        --count[length];
        count[length + 1] += 2;
        break;
      }
    --total;
  }
}

// Huffman code lengths for the symbols' frequencies, none longer than
// `longest`: the shortest code for the frequencies, then lengths past
// `longest` folded in as zlib and others do.  Symbols of frequency 0 get
// no code; when only one symbol has a frequency another gets a code too,
// so that every code is complete.
void code_lengths(const std::uint32_t* frequency, int symbols, int longest, std::uint8_t* lengths) {
  std::uint64_t sorted[kLiteralCodes];
  int used = 0;
  for (int s = 0; s < symbols; ++s) {
    lengths[s] = 0;
    if (frequency[s] != 0) sorted[used++] = static_cast<std::uint64_t>(frequency[s]) << 16 | static_cast<unsigned>(s);
  }
  if (used < 2) {
    const int first = used == 1 ? static_cast<int>(sorted[0] & 0xFFFF) : 0;
    lengths[first] = 1;
    lengths[first == 0 ? 1 : 0] = 1;
    return;
  }
  std::sort(sorted, sorted + used);
  std::uint32_t a[kLiteralCodes];
  for (int i = 0; i < used; ++i) a[i] = static_cast<std::uint32_t>(sorted[i] >> 16);
  code_depths(a, used);
  int count[kLongestCode + 2] = {};
  fold_lengths(a, used, longest, count);
  // The most frequent symbols (last in sorted[]) get the shortest codes.
  int rank = used - 1;
  for (int length = 1; length <= longest; ++length)
    for (int k = count[length]; k > 0; --k) lengths[sorted[rank--] & 0xFFFF] = static_cast<std::uint8_t>(length);
}

// Each byte with its bits in the other order.
struct ReversedBytes {
  std::uint8_t byte[256];
  constexpr ReversedBytes() : byte() {
    for (int b = 0; b < 256; ++b)
      for (int bit = 0; bit < 8; ++bit)
        byte[b] = static_cast<std::uint8_t>(byte[b] | ((b >> bit) & 1) << (7 - bit));
  }
};
constexpr ReversedBytes kReversed;

// The canonical codes of the lengths, each reversed to go out lowest bit
// first.
void canonical_codes(const std::uint8_t* lengths, int symbols, std::uint16_t* codes) {
  int count[kLongestCode + 1] = {};
  for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
  count[0] = 0;
  unsigned next[kLongestCode + 2] = {};
  unsigned code = 0;
  for (int length = 1; length <= kLongestCode; ++length) {
    code = (code + static_cast<unsigned>(count[length - 1])) << 1;
    next[length] = code;
  }
  for (int s = 0; s < symbols; ++s) {
    const int length = lengths[s];
    if (length == 0) continue;
    const unsigned value = next[length]++;
    const unsigned reversed =
        static_cast<unsigned>(kReversed.byte[value & 0xFF]) << 8 | kReversed.byte[value >> 8 & 0xFF];
    codes[s] = static_cast<std::uint16_t>(reversed >> (16 - length));
  }
}

// A block's matches: where each starts (bytes into the block) and its
// length, kPixelBack set for distance 3.
struct Runs {
  std::uint32_t* at;
  std::uint16_t* length;
  std::size_t count;
};

// What a block's symbols are counted to: each literal's, length code's and
// the block end's frequency, and the lengths' extra bits.
struct Symbols {
  std::uint32_t frequency[kLiteralCodes] = {};
  std::uint32_t extra_bits = 0;
};

// Counts a block's match of `length` bytes at `at`, `back` kPixelBack for
// distance 3 or 0.
inline void add_run(std::size_t at, std::size_t length, std::uint16_t back, Symbols& symbols, Runs& runs) {
  const int code = kLengthCodes.code[length];
  ++symbols.frequency[257 + code];
  symbols.extra_bits += kLengthExtra[code];
  runs.at[runs.count] = static_cast<std::uint32_t>(at);
  runs.length[runs.count++] = static_cast<std::uint16_t>(length | back);
}

// The symbols of the block from `start`: its runs, the bytes between them
// literals.  Returns where the block ends.
std::size_t count_symbols(const std::uint8_t* in, std::size_t start, std::size_t size, bool pixels,
                          Symbols& out, Runs& runs) {
  std::uint32_t frequency_odd[256] = {};  // a second count, for the odd one of two bytes
  std::uint32_t* const frequency = out.frequency;
  runs.count = 0;
  std::size_t p = start, symbols = 0;
  while (p < size && symbols < kBlockSymbols - 1 && p - start < kBlockSpan) {
    // Literals eight at a time while no byte among them starts a run:
    // where a byte of `differ` is 0, four bytes in a row are equal; for
    // pixels, also where a byte of `differ_pixel` is 0, three bytes in a
    // row the three before them.  Then the literals before the first that
    // does.  Every step takes eight bytes and eight symbols, so that one
    // end bounds them all: the block's span, its symbols less eight, the
    // input less the ten bytes a step reads.
    if (p >= 3 && size >= 10) {
      const std::size_t bytes_less_symbols = p - symbols;
      const std::size_t end =
          std::min({size - 9, bytes_less_symbols + kBlockSymbols - 8, start + kBlockSpan});
      std::size_t literals = 8;
      while (p < end) {
        const std::uint64_t a = load64_little_endian(in + p - 1), b = load64_little_endian(in + p),
                            c = load64_little_endian(in + p + 1), d = load64_little_endian(in + p + 2);
        literals = first_zero_byte((a ^ b) | (b ^ c) | (c ^ d));
        if (pixels)
          literals = std::min(literals, first_zero_byte((load64_little_endian(in + p - 3) ^ b) |
                                                        (load64_little_endian(in + p - 2) ^ c) | (a ^ d)));
        if (literals < 8) break;
        for (int k = 0; k < 8; k += 2) {
          ++frequency[in[p + k]];
          ++frequency_odd[in[p + k + 1]];
        }
        p += 8;
      }
      if (literals < 8) {
        literals = std::min(literals, start + kBlockSpan - p);
        for (std::size_t k = 0; k < literals; ++k) ++frequency[in[p + k]];
        p += literals;
      }
      symbols = p - bytes_less_symbols;
      if (p >= size || symbols >= kBlockSymbols - 1 || p - start >= kBlockSpan) break;
    }
    const std::uint8_t byte = in[p];
    if (p > 0 && p + 3 <= size && load32(in + p - 1) == byte * 0x01010101u) {
      const std::size_t length = 3 + repeated_bytes(in + p + 3, 1, std::min(kLongestRun, size - p) - 3);
      add_run(p - start, length, 0, out, runs);
      p += length;
    } else if (pixels && p >= 3 && p + 3 <= size && in[p] == in[p - 3] && in[p + 1] == in[p - 2] &&
               in[p + 2] == in[p - 1]) {
      const std::size_t length = 3 + repeated_bytes(in + p + 3, 3, std::min(kLongestRun, size - p) - 3);
      add_run(p - start, length, kPixelBack, out, runs);
      p += length;
    } else {
      ++frequency[byte];
      ++p;
    }
    ++symbols;
  }
  for (int b = 0; b < 256; ++b) frequency[b] += frequency_odd[b];
  frequency[kEndOfBlock] = 1;
  return p;
}

// A block's Huffman codes: the literals' and distances' code lengths, and
// those lengths coded with the code lengths' own code.
struct BlockCode {
  std::uint8_t lengths[kLiteralCodes + 3];
  int literal_codes;
  int distance_codes;
  // The code lengths, their runs coded: each symbol and its extra bits.
  std::uint8_t length_symbols[kLiteralCodes + 3];
  std::uint8_t length_extra[kLiteralCodes + 3];
  int coded = 0;
  std::uint8_t length_lengths[19];
  int order_codes;
};

// The code lengths' symbols: 16 repeats the last 3 to 6 times, 17 and 18
// give 3 to 10 and 11 to 138 zeros.
void code_length_runs(BlockCode& code) {
  const int all_codes = code.literal_codes + code.distance_codes;
  const std::uint8_t* const lengths = code.lengths;
  std::uint8_t* const length_symbols = code.length_symbols;
  std::uint8_t* const length_extra = code.length_extra;
  int coded = 0;
  for (int i = 0; i < all_codes;) {
    const std::uint8_t value = lengths[i];
    int repeat = 1;
    while (i + repeat < all_codes && lengths[i + repeat] == value) ++repeat;
    i += repeat;
    if (value == 0) {
      while (repeat >= 11) {
        const int take = std::min(repeat, 138);
        length_symbols[coded] = 18, length_extra[coded++] = static_cast<std::uint8_t>(take - 11);
        repeat -= take;
      }
      if (repeat >= 3) {
        length_symbols[coded] = 17, length_extra[coded++] = static_cast<std::uint8_t>(repeat - 3);
        repeat = 0;
      }
    } else {
      length_symbols[coded] = value, length_extra[coded++] = 0;
      --repeat;
      while (repeat >= 3) {
        const int take = std::min(repeat, 6);
        length_symbols[coded] = 16, length_extra[coded++] = static_cast<std::uint8_t>(take - 3);
        repeat -= take;
      }
    }
    for (; repeat > 0; --repeat) length_symbols[coded] = value, length_extra[coded++] = 0;
  }
  code.coded = coded;
}

// The block's codes for its symbols' frequencies.
void make_code(const std::uint32_t* frequency, bool pixels, BlockCode& code) {
  std::uint8_t* const lengths = code.lengths;
  code_lengths(frequency, kLiteralCodes, kLongestCode, lengths);
  int literal_codes = kLiteralCodes;
  while (lengths[literal_codes - 1] == 0) --literal_codes;
  // Two distance codes of one bit: distance 1, and distance 2, never
  // used, so that the code is complete; or for pixels distance 1, none
  // for 2 and distance 3.
  lengths[literal_codes] = 1;
  lengths[literal_codes + 1] = pixels ? 0 : 1;
  if (pixels) lengths[literal_codes + 2] = 1;
  code.literal_codes = literal_codes;
  code.distance_codes = pixels ? 3 : 2;
  code_length_runs(code);
  std::uint32_t length_frequency[19] = {};
  for (int i = 0; i < code.coded; ++i) ++length_frequency[code.length_symbols[i]];
  code_lengths(length_frequency, 19, kLongestLengthCode, code.length_lengths);
  int order_codes = 19;
  while (order_codes > 4 && code.length_lengths[kLengthOrder[order_codes - 1]] == 0) --order_codes;
  code.order_codes = order_codes;
}

// The number of stored blocks for a block of `span` bytes.
inline std::size_t stored_pieces(std::size_t span) {
  return span == 0 ? 1 : (span + kStoredMost - 1) / kStoredMost;
}

// Whether the block of `span` bytes is no longer stored than Huffman coded,
// in bits, `pending` bits of a byte already written.
bool stored_is_shorter(const BlockCode& code, const Symbols& symbols, std::size_t runs, std::size_t span,
                       int pending) {
  std::uint64_t coded_bits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(code.order_codes);
  for (int i = 0; i < code.coded; ++i) {
    const int s = code.length_symbols[i];
    coded_bits += code.length_lengths[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
  }
  for (int s = 0; s < code.literal_codes; ++s)
    coded_bits += std::uint64_t{symbols.frequency[s]} * code.lengths[s];
  coded_bits += symbols.extra_bits + runs;  // the lengths' extra bits, a bit a distance
  const std::uint64_t stored_bits = 3 + static_cast<std::uint64_t>((8 - (pending + 3) % 8) % 8) + 32 +
                                    (stored_pieces(span) - 1) * 40 + 8 * static_cast<std::uint64_t>(span);
  return stored_bits <= coded_bits;
}

// The block's `span` bytes from `from` as stored blocks.
void write_stored(BitWriter& bits, const std::uint8_t* from, std::size_t span, bool last) {
  const std::size_t pieces = stored_pieces(span);
  std::size_t done = 0;
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    const std::size_t take = std::min(kStoredMost, span - done);
    bits.put(last && piece + 1 == pieces ? 1 : 0, 3);
    bits.align();
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(take), static_cast<std::uint8_t>(take >> 8),
                                    static_cast<std::uint8_t>(~take), static_cast<std::uint8_t>(~take >> 8)};
    bits.bytes(header, 4);
    bits.bytes(from + done, take);
    done += take;
  }
}

// The header of a block of dynamic Huffman codes: the counts of codes, then
// the code lengths coded.
void write_code(BitWriter& bits, const BlockCode& code, bool last) {
  std::uint16_t length_codes[19];
  canonical_codes(code.length_lengths, 19, length_codes);
  bits.put(last ? 1 : 0, 1);
  bits.put(2, 2);  // dynamic Huffman codes
  bits.put(static_cast<std::uint32_t>(code.literal_codes - 257), 5);
  bits.put(static_cast<std::uint32_t>(code.distance_codes - 1), 5);
  bits.put(static_cast<std::uint32_t>(code.order_codes - 4), 4);
  for (int i = 0; i < code.order_codes; ++i) bits.put(code.length_lengths[kLengthOrder[i]], 3);
  for (int i = 0; i < code.coded; ++i) {
    const int s = code.length_symbols[i];
    bits.put(length_codes[s], code.length_lengths[s]);
    if (s >= 16) bits.put(code.length_extra[i], s == 16 ? 2 : s == 17 ? 3 : 7);
  }
}

// The literals from `at` to `end` by their codes and lengths in
// `literal`, `group` codes between two flushes: each code at most
// 56 / group bits long.
template <int group>
void write_literals(BitWriter& bits, const std::uint8_t* at, const std::uint8_t* end,
                    const std::uint32_t* literal) {
  for (; at + group <= end; at += group) {
    for (int k = 0; k < group; ++k) bits.add(literal[at[k]] >> 8, literal[at[k]] & 0xFF);
    bits.flush();
  }
  for (; at < end; ++at) bits.add(literal[*at] >> 8, literal[*at] & 0xFF);
  bits.flush();
}

// The block from `from` to `to` as a block of dynamic Huffman codes.
void write_coded(BitWriter& bits, const std::uint8_t* from, const std::uint8_t* to, const Runs& runs,
                 const BlockCode& code, bool last) {
  const std::uint8_t* const lengths = code.lengths;
  std::uint16_t codes[kLiteralCodes];
  canonical_codes(lengths, code.literal_codes, codes);
  write_code(bits, code, last);
  // Each length's code, extra bits and distance as one.
  std::uint32_t run_code[kLongestRun + 1];
  std::uint8_t run_bits[kLongestRun + 1];
  for (std::size_t length = 3; length <= kLongestRun; ++length) {
    const int length_code = kLengthCodes.code[length];
    const int symbol = 257 + length_code;
    const int base_bits = lengths[symbol];
    const std::uint32_t extra = static_cast<std::uint32_t>(length - kLengthBase[length_code]);
    run_code[length] = codes[symbol] | extra << base_bits;  // then distance code 0: a 0 bit
    run_bits[length] =
        static_cast<std::uint8_t>(base_bits + kLengthExtra[length_code] + lengths[code.literal_codes]);
  }
  // Each literal's code and its length in one.
  std::uint32_t literal[256];
  for (int b = 0; b < 256; ++b) literal[b] = static_cast<std::uint32_t>(codes[b]) << 8 | lengths[b];
  // Four literals' codes between two flushes where none is longer than
  // 14 bits, as is usual; else three of at most 15.
  const bool four = *std::max_element(lengths, lengths + 256) <= 14;
  const std::uint8_t* at = from;
  for (std::size_t r = 0; r <= runs.count; ++r) {
    const std::uint8_t* const literals_end = r < runs.count ? from + runs.at[r] : to;
    if (four)
      write_literals<4>(bits, at, literals_end, literal);
    else
      write_literals<3>(bits, at, literals_end, literal);
    at = literals_end;
    if (r < runs.count) {
      const std::size_t length = runs.length[r] & ~kPixelBack;
      // Distance 1 is the code 0, distance 3 the code 1.
      const std::uint32_t back = (runs.length[r] & kPixelBack) != 0 ? 1u : 0u;
      bits.put(run_code[length] | back << (run_bits[length] - 1), run_bits[length]);
      at += length;
    }
  }
  bits.put(codes[kEndOfBlock], lengths[kEndOfBlock]);
}

}  // namespace

struct RunDeflate::Scratch {
  // Each match of the block: where it starts (bytes into the block) and
  // its length.
  std::uint32_t run_at[kBlockSymbols];
  std::uint16_t run_length[kBlockSymbols];
};

RunDeflate::RunDeflate() : scratch_(new Scratch) {}

RunDeflate::~RunDeflate() = default;

std::size_t RunDeflate::bound(std::size_t size) {
  // Stored blocks at worst: a header of 5 bytes for every 65535 bytes and
  // for each block's last piece, a block spanning at least kBlockSymbols - 1
  // bytes unless it is the last; the zlib header and Adler-32, a byte of
  // bits, and the 8 bytes the last store of bits may write past them.
  return size + 5 * (size / kStoredMost + size / (kBlockSymbols - 1) + 2) + 2 + 4 + 1 + 8;
}

std::size_t RunDeflate::piece_bytes(std::size_t size) { return std::min(bound(size), kPieceBytes); }

std::size_t RunDeflate::room_bytes(std::size_t size) {
  return kRoomBefore + piece_bytes(size) + kRoomAfterPiece;
}

bool RunDeflate::compress(const std::uint8_t* in, std::size_t size, std::uint32_t adler32,
                          Output& output, int pixel_bytes) {
  const std::size_t room = room_bytes(size);
  if (room_size_ < room) {
    room_.reset();
    room_size_ = 0;
    room_.reset(new (std::nothrow) std::uint8_t[room]);
    if (room_ == nullptr) return false;
    room_size_ = room;
  }
  std::uint8_t* const piece = room_.get() + kRoomBefore;
  // The whole stream in one piece, or pieces of which each takes a block
  // more while a block's worst fits.
  const bool whole = piece_bytes(size) == bound(size);
  // A match repeats the byte before (distance 1), or for pixels of three
  // bytes the pixel before (distance 3) too.
  const bool pixels = pixel_bytes == 3;
  piece[0] = 0x78;  // deflate, a window of 32 KiB
  piece[1] = 0x01;  // the fastest compression; no dictionary; the check
  BitWriter bits(piece + 2);
  Runs runs{scratch_->run_at, scratch_->run_length, 0};
  std::size_t p = 0;
  do {
    if (!whole && static_cast<std::size_t>(bits.end() - piece) + kBlockBound > kPieceBytes) {
      if (!output.take(piece, static_cast<std::size_t>(bits.end() - piece), false)) return false;
      bits.move_to(piece);
    }
    const std::size_t start = p;
    Symbols symbols;
    p = count_symbols(in, start, size, pixels, symbols, runs);
    const bool last = p == size;
    BlockCode code;
    make_code(symbols.frequency, pixels, code);
    if (stored_is_shorter(code, symbols, runs.count, p - start, bits.pending()))
      write_stored(bits, in + start, p - start, last);
    else
      write_coded(bits, in + start, in + p, runs, code, last);
  } while (p < size);
  bits.align();
  std::uint8_t* end = bits.end();
  end[0] = static_cast<std::uint8_t>(adler32 >> 24);
  end[1] = static_cast<std::uint8_t>(adler32 >> 16);
  end[2] = static_cast<std::uint8_t>(adler32 >> 8);
  end[3] = static_cast<std::uint8_t>(adler32);
  return output.take(piece, static_cast<std::size_t>(end + 4 - piece), true);
}

}  // namespace denwin
