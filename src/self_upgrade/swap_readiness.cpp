/*
 * Answers, before a program ends, whether its files could be replaced: by a trial write in its
 * folder and by comparing free space with twice the build's size. The string checks return an
 * empty string for success and a reason otherwise.
 */
#include "self_upgrade/swap_readiness.h"

#include <filesystem>
#include <system_error>

#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

std::optional<uint64_t> FreeSpaceOf(const std::string& dir) {
  std::error_code ec;
  const std::filesystem::space_info info = std::filesystem::space(platform::utf8Path(dir), ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(info.available);
}

std::string FolderOf(const std::string& path) {
  const std::string name = platform::fileNameOf(path);
  // "/opt/app/maintd" gives "/opt/app/" here and "/opt/app" after the loop; "/maintd" keeps its
  // single "/".
  std::string folder = path.substr(0, path.size() - name.size());
  while (folder.size() > 1 && platform::isPathDelimiter(folder.back())) folder.pop_back();
  return folder;
}

std::string ProbeProgramFolder(const std::string& program) {
  const std::string probe = program + ".probe";
  platform::ExclusiveFile file;
  if (!file.open(probe, platform::ExclusiveFile::Mode::CreateOrTruncate,
                 platform::ExclusiveFile::Accept::OwnRegularFile))
    return file.lastErrorText();
  const bool written = file.write("probe", 5);
  // Taken before close() and the deletion, so the text belongs to the write. A failed deletion is
  // reported in preference to it.
  const std::string writeError = written ? std::string() : file.lastErrorText();
  file.close();
  std::string error;
  if (!platform::deleteFile(probe, &error)) return error;
  return writeError;
}

std::string CheckRoomForSwap(const std::string& programFolder, const std::string& tempFolder, uint64_t size,
                             const TFreeSpaceQuery& freeSpace) {
  // Doubling saturates instead of wrapping to a small number. A size of 50 needs 100, and exactly
  // 100 free bytes are enough.
  const uint64_t needed = size > UINT64_MAX / 2 ? UINT64_MAX : size * 2;
  for (const std::string& folder : {programFolder, tempFolder}) {
    const std::optional<uint64_t> free = freeSpace(folder);
    if (!free) return folder + "的剩余空间未知";
    if (*free < needed)
      return folder + "的剩余空间" + std::to_string(*free) + "字节，不足" + std::to_string(needed) + "字节";
  }
  return {};
}
