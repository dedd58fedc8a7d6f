// The user's shell folders (Documents, Videos, Pictures, application data) and the per-user product folder.
#pragma once

#include <string>

// Shell folder identifiers, with the flag that asks for a missing folder to be created.
constexpr int kFolderDocuments = 5;
constexpr int kFolderVideos = 14;
constexpr int kFolderAppData = 26;
constexpr int kFolderPictures = 39;
constexpr int kFolderCreate = 0x8000;

// Finds the user's folders once (from the XDG user directories on Linux) and builds the product folder
// "Sornet9" inside Documents. One object per program, used from one thread.
class SpecialFolders {
 public:
  SpecialFolders() = default;

  // The one-time lookup; later calls do nothing.
  void load();

  // One shell folder by identifier (kFolderCreate added: created when missing), when it exists; "" otherwise.
  std::string folderPath(int folder_id) const;

  // folderPath(folder_id), or the Documents folder (not created) when that is empty.
  std::string folderPathOrDocuments(int folder_id) const;

  // "<Documents>/Sornet9/", created when missing. When Documents is unknown: "<temp>/Sornet9-<uid>/", a folder of
  // this user alone in the temporary folder (mode 0700); empty when that cannot be had safely either.
  std::string documentsProductFolder();

  // The same inside the application-data folder.
  std::string appDataProductFolder();

  // The Videos (or Pictures) folder without a final "/"; "/" when unknown.
  std::string videosFolder();
  std::string picturesFolder();

  // The long form of a path (the path itself on Linux) with "\" turned into "/".
  std::string longPath(const std::string& path) const;

  std::string documents;  // empty until found
  std::string videos;     // the Documents folder when the user has no Videos folder
  std::string app_data;
  std::string pictures;  // the Documents folder when the user has no Pictures folder
  bool loaded = false;

 private:
  std::string productFolderIn(const std::string& base) const;
};
