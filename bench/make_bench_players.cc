// Writes a player.dat of about SIZE bytes, every record of MONTH, with
// varied names, scores (negative ones too) and game bytes. With OTHER_MONTH,
// every second record is of that month instead, as on a first night.
//   make_bench_players MONTH SIZE [OTHER_MONTH] > player.dat
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int record_size = 40;
constexpr int records_per_block = 26214;
unsigned char block[record_size * records_per_block];

void put_u16(unsigned char* at, unsigned value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

void make_record(unsigned char* record, long long number, int month, unsigned& random) {
  std::memset(record, 0, record_size);
  // Names of different lengths, so the top ten copies texts of all sizes.
  char name[64];
  const int length = std::snprintf(name, sizeof name, "player %lld%.*s", number,
                                   static_cast<int>(number % 20), "xxxxxxxxxxxxxxxxxxxx");
  std::memcpy(record, name, length < 33 ? length : 33);
  random = random * 1103515245u + 12345u;
  put_u16(record + 34, static_cast<unsigned>(month));
  put_u16(record + 36, random >> 8);
  put_u16(record + 38, random >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  const int month = argc > 2 ? std::atoi(argv[1]) : 0;
  const long long size = argc > 2 ? std::atoll(argv[2]) : 0;
  const int other_month = argc > 3 ? std::atoi(argv[3]) : month;
  if (month < 1 || month > 12 || size < 0 || other_month < 1 || other_month > 12) {
    std::fputs("usage: make_bench_players MONTH SIZE [OTHER_MONTH] > player.dat\n", stderr);
    return 2;
  }
  unsigned random = 1;
  long long left = size / record_size;
  long long number = 0;
  while (left > 0) {
    const int count = left < records_per_block ? static_cast<int>(left) : records_per_block;
    for (int i = 0; i < count; ++i) {
      make_record(block + i * record_size, number, number % 2 == 0 ? month : other_month, random);
      ++number;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * record_size;
    if (std::fwrite(block, 1, bytes, stdout) != bytes) {
      std::perror("make_bench_players: standard output");
      return 1;
    }
    left -= count;
  }
  if (std::fflush(stdout) != 0 || std::fclose(stdout) != 0) {
    std::perror("make_bench_players: standard output");
    return 1;
  }
  return 0;
}
