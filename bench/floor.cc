// The cheapest process that does a conversion's I/O: open both files, skip
// the header, read 256 rows and write the Targa header and 256 rows through
// the same buffered streams, copying one byte per sample instead of mapping.
//
//   floor infile outfile
#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 1;
  std::fseek(in, 512, SEEK_SET);
  static const std::uint8_t header[18] = {0, 0, 3, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 1, 0, 1, 8, 0};
  bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
  std::uint8_t row[512] = {};
  std::uint8_t grey[256];
  for (int r = 0; r < 256; ++r) {
    std::fread(row, 1, sizeof row, in);
    for (int c = 0; c < 256; ++c) grey[c] = row[2 * c];
    ok = std::fwrite(grey, 1, sizeof grey, out) == sizeof grey && ok;
  }
  std::fclose(in);
  return std::fclose(out) == 0 && ok ? 0 : 1;
}
