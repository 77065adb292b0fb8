// Writes a synthetic CT-like density slice: one 512-byte header block, then
// 256 x 256 signed 16-bit little-endian densities.  Air is about -1000,
// fat about -100, soft tissue 20 to 80, bone up to 3000, and everything
// outside the circular field of view is no-data padding (-32768).
//
//   make_phantom phantom.raw
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kSize = 256;
constexpr double kCentre = (kSize - 1) / 2.0;

bool inside_ellipse(double x, double y, double cx, double cy, double rx,
                    double ry) {
  const double dx = (x - cx) / rx;
  const double dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

// Density at (x, y), measured from the centre of the slice, before noise.
int density(double x, double y) {
  if (x * x + y * y > 125.0 * 125.0) return -32768;
  if (!inside_ellipse(x, y, 0, 0, 112, 86)) return -1000;
  if (!inside_ellipse(x, y, 0, 0, 106, 80)) return -100;  // subcutaneous fat
  for (int side = -1; side <= 1; side += 2) {
    // Ribs along the chest wall.
    for (int k = 0; k < 5; ++k) {
      const double angle = 0.35 + 0.38 * k;
      const double rx = side * 98 * std::cos(angle);
      const double ry = -72 * std::sin(angle) + 8;
      if (inside_ellipse(x, y, rx, ry, 5, 4)) return 1500;
    }
    // Lungs, with a few vessels.
    if (inside_ellipse(x, y, side * 48, -8, 34, 52)) {
      if (inside_ellipse(x, y, side * 40, -20, 3, 3) ||
          inside_ellipse(x, y, side * 58, 6, 2, 2))
        return -620;
      return -850;
    }
  }
  if (inside_ellipse(x, y, 0, 58, 15, 13)) {  // vertebra
    if (inside_ellipse(x, y, 0, 58, 11, 9)) return 260;
    return 1300;
  }
  if (inside_ellipse(x, y, 0, 76, 4, 8)) return 1100;  // spinous process
  if (inside_ellipse(x, y, -16, 38, 9, 9)) return 180;  // aorta, with contrast
  if (inside_ellipse(x, y, 8, -30, 26, 22)) return 60;  // heart
  if (inside_ellipse(x, y, 70, 40, 2.5, 2.5)) return 3000;  // metal clip
  return 40;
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
      int value = density(column - kCentre, kCentre - row);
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
