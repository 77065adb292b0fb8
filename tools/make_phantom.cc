// Writes a synthetic CT-like density slice: one 512-byte header block, then
// 256 x 256 signed 16-bit little-endian densities.  Air is about -1000,
// fat about -100, soft tissue 20 to 80, bone up to 3000, and everything
// outside the circular field of view is no-data padding (-32768).
//
//   make_phantom phantom.raw
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kSize = 256;

// Positions and radii are in half pixels from the centre of the slice, so
// that pixel centres fall on whole numbers and everything stays integer:
// the same bytes on every host and compiler.
struct Ellipse {
  int cx, cy, rx, ry;
};

bool inside(int x, int y, const Ellipse& e) {
  const std::int64_t dx = x - e.cx, dy = y - e.cy;
  const std::int64_t rx2 = std::int64_t{e.rx} * e.rx, ry2 = std::int64_t{e.ry} * e.ry;
  return dx * dx * ry2 + dy * dy * rx2 <= rx2 * ry2;
}

// Ribs along the chest wall, right side; the left side mirrors them.
constexpr Ellipse kRibs[] = {{184, -33, 10, 8},  {146, -80, 10, 8}, {87, -113, 10, 8},
                             {16, -128, 10, 8},  {-58, -122, 10, 8}};

// Density at (x, y), in half pixels from the centre, y upwards, before noise.
int density(int x, int y) {
  if (x * x + y * y > 250 * 250) return -32768;  // outside the field of view
  if (!inside(x, y, {0, 0, 224, 172})) return -1000;  // air
  if (!inside(x, y, {0, 0, 212, 160})) return -100;   // subcutaneous fat
  for (int side = -1; side <= 1; side += 2) {
    for (const Ellipse& rib : kRibs)
      if (inside(x, y, {side * rib.cx, rib.cy, rib.rx, rib.ry})) return 1500;
    // Lungs, with a few vessels.
    if (inside(x, y, {side * 96, -16, 68, 104})) {
      if (inside(x, y, {side * 80, -40, 6, 6}) || inside(x, y, {side * 116, 12, 4, 4}))
        return -620;
      return -850;
    }
  }
  if (inside(x, y, {0, 116, 30, 26})) {  // vertebra
    if (inside(x, y, {0, 116, 22, 18})) return 260;
    return 1300;
  }
  if (inside(x, y, {0, 152, 8, 16})) return 1100;    // spinous process
  if (inside(x, y, {-32, 76, 18, 18})) return 180;   // aorta, with contrast
  if (inside(x, y, {16, -60, 52, 44})) return 60;    // heart
  if (inside(x, y, {140, 80, 5, 5})) return 3000;    // metal clip
  return 40;                                         // soft tissue
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_phantom outfile\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  unsigned char header[512] = "denwin synthetic phantom: 256 x 256 int16 LE\n";
  bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
  std::uint32_t noise = 12345;
  for (int row = 0; row < kSize && ok; ++row) {
    unsigned char bytes[2 * kSize];
    for (int column = 0; column < kSize; ++column) {
      // A viewer shows the first row at the bottom, so y runs upwards.
      int value = density(2 * column - (kSize - 1), (kSize - 1) - 2 * row);
      noise = noise * 1103515245u + 12345u;
      if (value > -16000) value += static_cast<int>((noise >> 16) % 17) - 8;
      const auto bits = static_cast<std::uint16_t>(value);
      bytes[2 * column] = static_cast<unsigned char>(bits & 0xFF);
      bytes[2 * column + 1] = static_cast<unsigned char>(bits >> 8);
    }
    ok = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
  }
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
