#include "driver/output_folder.h"

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace cameo {

namespace {

// Random names collide only when the random source is broken; give up then
// rather than share a folder with another run.
constexpr int kFolderNameAttempts = 9;

}  // namespace

std::filesystem::path homeFolderOfCurrentUser() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
    throw std::runtime_error("cannot find the home folder of user " + std::to_string(getuid()) + ": " +
                             (error ? std::strerror(error) : "no entry in the user database"));
  return found->pw_dir;
}

std::string randomUuid() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read random bytes for a folder name");
    filled += size_t(n);
  }
  bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::filesystem::path createOutputFolder(const std::filesystem::path& home) {
  // create_directories accepts parents that exist already, including ones a
  // concurrent run created between our check and our mkdir. It reports false
  // only when the UUID folder itself was there: then draw another name, so
  // two runs never share a folder.
  for (int attempt = 0; attempt < kFolderNameAttempts; ++attempt) {
    const std::filesystem::path folder = home / ("Documents/Vantoro/cameo-cards/" + randomUuid());
    if (std::filesystem::create_directories(folder)) return folder;
  }
  throw std::filesystem::filesystem_error("every fresh output folder name was taken", home,
                                          std::make_error_code(std::errc::file_exists));
}

}  // namespace cameo
