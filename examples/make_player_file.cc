// Writes a player.dat from lines of "name score", every record in one month.
//   make_player_file MONTH < players.txt > player.dat
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int record_size = 40;
constexpr int name_bytes = 34;

bool write_record(const char* name, int month, int score) {
  // Zeroed first, so bytes 36 and 37 stay 0 and a name cut at 33 bytes still ends in a NUL.
  unsigned char record[record_size] = {};
  std::strncpy(reinterpret_cast<char*>(record), name, name_bytes - 1);
  record[34] = static_cast<unsigned char>(month & 0xFF);
  record[35] = static_cast<unsigned char>((month >> 8) & 0xFF);
  // Low byte first: 1000 (0x03E8) is stored as E8, 03.
  record[38] = static_cast<unsigned char>(score & 0xFF);
  record[39] = static_cast<unsigned char>((score >> 8) & 0xFF);
  return std::fwrite(record, 1, record_size, stdout) == record_size;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing or non-numeric argument gives 0, which the range check refuses.
  const int month = argc > 1 ? std::atoi(argv[1]) : 0;
  if (month < 1 || month > 12) {
    std::fputs("usage: make_player_file MONTH < players.txt > player.dat\n", stderr);
    return 2;
  }
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    if (line[0] == '#' || line[0] == '\n') {
      continue;
    }
    // Split at the last space, so names may hold spaces: "Red Baron 1200" gives "Red Baron" and
    // 1200.
    char* last_space = std::strrchr(line, ' ');
    if (last_space == nullptr) {
      continue;
    }
    *last_space = '\0';
    if (!write_record(line, month, std::atoi(last_space + 1))) {
      std::perror("make_player_file: standard output");
      return 1;
    }
  }
  // fwrite may only have buffered the records; a full disk can first show here.
  if (std::fflush(stdout) != 0) {
    std::perror("make_player_file: standard output");
    return 1;
  }
  return 0;
}
