// The user's shell folders and the per-user product folder, over the platform layer's user folders.
#include "install/special_folders.h"

#include <vector>

#include "install/file_utils.h"
#include "platform/files/file_system.h"
#include "platform/files/user_folders.h"

namespace {

constexpr const char* kProductFolderName =
    "Sornet"
    "9";
constexpr const char* kUnknownFolder = "/";  // Videos or Pictures unknown

struct FolderId {
  int id;
  platform::UserFolder which;
};

constexpr FolderId kFolderIds[] = {
    {kFolderDocuments, platform::UserFolder::documents},
    {kFolderVideos, platform::UserFolder::videos},
    {kFolderAppData, platform::UserFolder::app_data},
    {kFolderPictures, platform::UserFolder::pictures},
};

std::string normalized(std::string path) {
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  normalize_path_slashes(buffer.data());
  return buffer.data();
}

}  // namespace

std::string SpecialFolders::folderPath(int folder_id) const {
  for (const auto& entry : kFolderIds) {
    if (entry.id != (folder_id & ~kFolderCreate)) continue;
    std::string folder;
    if (platform::user_folder(entry.which, (folder_id & kFolderCreate) != 0, folder) && folder_exists(folder.c_str()))
      return folder;
  }
  return std::string();
}

std::string SpecialFolders::folderPathOrDocuments(int folder_id) const {
  std::string folder = folderPath(folder_id);
  return folder.empty() ? folderPath(kFolderDocuments) : folder;
}

void SpecialFolders::load() {
  if (loaded) return;
  if (std::string found = folderPath(kFolderDocuments | kFolderCreate); !found.empty()) documents = found;
  videos = folderPathOrDocuments(kFolderVideos);
  pictures = folderPathOrDocuments(kFolderPictures);
  if (std::string found = folderPath(kFolderAppData | kFolderCreate); !found.empty()) app_data = found;
  loaded = true;
}

std::string SpecialFolders::productFolderIn(const std::string& base) const {
  if (base.empty()) {
    // No Documents (or application-data) folder: a folder of this user alone in the temporary folder, so the
    // updater's working folder stays per-user and writable. Empty when even that cannot be had safely.
    std::string folder;
    return platform::private_temp_folder(kProductFolderName, folder) ? folder : std::string();
  }
  const std::string folder = normalized(base + "/" + kProductFolderName + "/");
  if (!path_exists(folder.c_str())) make_folders(folder.c_str());  // a failure shows later, when it is used
  return folder;
}

std::string SpecialFolders::documentsProductFolder() {
  load();
  return productFolderIn(documents);
}

std::string SpecialFolders::appDataProductFolder() {
  load();
  return productFolderIn(app_data);
}

std::string SpecialFolders::videosFolder() {
  load();
  return videos.empty() ? kUnknownFolder : normalized(videos);
}

std::string SpecialFolders::picturesFolder() {
  load();
  return pictures.empty() ? kUnknownFolder : normalized(pictures);
}

std::string SpecialFolders::longPath(const std::string& path) const {
  std::string result;
  if (!platform::long_path_name(path, result)) result = path;
  return normalized(result);
}
