// Writes the directory that the embedding test compiles in: every byte value, an empty file,
// nested folders and names that need care.
//
// usage: write_fixture <dir>

#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "nested" / "deep");
  auto write = [&](const std::filesystem::path& rel, const std::string& bytes) {
    std::ofstream(dir / rel, std::ios::binary) << bytes;
  };
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  }
  write("bytes.bin", all);
  write("empty.txt", "");
  write("nested/deep/file with space.js", "export const x = \"</script>\";\n");
  write("Upper.CSS", "body{color:red}");
  write("quote\"name.txt", "q");
  return 0;
}
