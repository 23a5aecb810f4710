// A folder walk that calls a visitor for every entry, optionally recursive,
// in a narrow (UTF-8) and a wide form.
//
// The visitor receives, in this order: the folder text passed to this level
// of the walk, the entry's name, its attribute bits (0x10 folder, 0x400 a
// symbolic link), its size in bytes, and its creation, last access and last
// write times as Windows file times (100-ns units since 1601-01-01). It
// returns true to go on, false to stop listing that folder.
//
// A folder is visited before its contents. A false from the visitor ends
// only the folder being listed: that level returns true and its parent goes
// on. The pattern ("*" when empty; "*.txt" and the like) applies in every
// subfolder too, so only subfolders whose names match it are entered.
// Symbolic links are visited but never entered, so a walk stays inside the
// tree it was given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kyr {

template <class S>
using BasicFolderVisitor =
    std::function<bool(const S& folder, const S& name, uint32_t attributes, uint64_t size, uint64_t creationTime,
                       uint64_t lastAccessTime, uint64_t lastWriteTime)>;
using FolderVisitor = BasicFolderVisitor<std::string>;
using WideFolderVisitor = BasicFolderVisitor<std::wstring>;

constexpr uint32_t kAttributeFolder = 0x10;
constexpr uint32_t kAttributeLink = 0x400;

// False for an empty visitor or folder, or when nothing can be listed
// (folder missing, nothing matches, access refused); true once the first
// entry was listed, also when the visitor stopped the walk.
bool walkFolder(const std::string& folder, const FolderVisitor& visitor, bool recursive = false,
                const std::string& pattern = std::string());
bool walkFolder(const std::wstring& folder, const WideFolderVisitor& visitor, bool recursive = false,
                const std::wstring& pattern = std::wstring());

}  // namespace kyr
