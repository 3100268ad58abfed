// A browser for the smoke test: registered as the program that opens http addresses, it appends
// each address it is given, one a line, to the file named by VELLUMAR_URL_RECORD. It inherits
// that variable from the program that asked for a browser, so parallel tests keep their records
// apart; without it, it does nothing.

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("VELLUMAR_URL_RECORD");
  if (record == nullptr || *record == '\0') return 0;
  std::ofstream out(record, std::ios::binary | std::ios::app);
  for (int at = 1; at < argc; ++at) out << argv[at] << '\n';
  return out ? 0 : 1;
}
