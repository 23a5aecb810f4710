// Removal and copying of whole folder trees, built on the folder walk.
//
// Both stop at the first entry that fails and leave what was done before it
// (no rollback). Symbolic links are never followed: removal deletes the link
// itself and copying makes a link with the same target, so nothing outside
// the given tree is read, changed or deleted.
#pragma once

#include <string>

namespace kyr {

// Deletes everything in the folder, not the folder. A read-only file cannot
// be deleted and ends the removal with false.
bool removeFolderContents(const std::string& folder);
bool removeFolderContents(const std::wstring& folder);

// The contents, then the folder itself; the result is that of the last step.
// A folder that is itself a link loses only the link.
bool removeFolder(std::string folder);
bool removeFolder(std::wstring folder);

// Copies the source tree into the destination (created with its parents
// when missing). Without overwrite a file that exists in the destination
// ends the copy with false. False when the source is not a folder.
bool copyFolder(const std::string& source, const std::string& destination, bool overwrite);
bool copyFolder(const std::wstring& source, const std::wstring& destination, bool overwrite);

}  // namespace kyr
