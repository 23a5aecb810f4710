// Entries the picture view fills: until it does, a fetched snapshot is
// only let go.
#include "player/Velaro/VelaroMain.h"

void VelaroMain::ShowSnapshotBytes(BYTE* data, int /*length*/) { delete[] data; }

void VelaroMain::LoadV3Lists() {
    ReadPicListV3();
    ReadRecListV3();
}

void VelaroMain::FreeV3Lists() { m_listRecV3.clear(); }
