// What the downloads share: the folder test, the words and times of file
// names, and the record a list row points at.
//
// The folder test every download asks before it makes a folder or writes a file:
// the player reads cards and never writes to one. A folder is refused when
// it lies on the device of the card in use (a store card) or inside the
// root folder of an older-layout card. Links are resolved, and a folder
// that does not exist yet is judged by its nearest existing parent.
#pragma once

#include <QString>

#include <cstdint>
#include <ctime>
#include <string>

class QTreeWidgetItem;

// `cardDevicePath`: the store card's device path ("\\.\E:"), empty when none;
// `v3Root`: the older-layout card's root folder, empty when none.
bool FolderRefusedForWriting(const QString& folder, const std::string& cardDevicePath, const QString& v3Root);

// The folder with its existing part resolved (links, "." and ".."), the
// rest appended as given; empty for an empty text.
QString ResolvedFolder(const QString& folder);

// A word for a file name: '/' (which would name a folder) becomes '_'.
QString FileNameWord(QString word);


// The record a list row points at (column 0, Qt::UserRole); null for none.
void* RowRecord(const QTreeWidgetItem* row);
