// Where a record region's logs lie in its image, as the card-image checker
// reads them: for the detail log and the record log, the bitmap and the
// item slots, and the file table's two copies. For tests that tell the
// writes of a run apart by their place.
#pragma once

#include "tests/store/cardtools.h"
#include "tests/support/command.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace pathtest {

struct LogPlaces {
    enum Log { Detail = 0, Record = 1 };
    uint64_t head[2] = {}, bitmap[2] = {}, items[2] = {}, end[2] = {};
    uint64_t table = 0, tableBackup = 0, tableLength = 0;

    bool IsBitmap(Log log, uint64_t offset) const { return offset >= bitmap[log] && offset < items[log]; }
    bool IsItem(Log log, uint64_t offset) const { return offset >= items[log] && offset < end[log]; }
    bool IsItem(uint64_t offset) const { return IsItem(Detail, offset) || IsItem(Record, offset); }
    // In the main copy of the file table (or in either copy).
    bool IsFileTable(uint64_t offset, bool eitherCopy = false) const {
        return (offset >= table && offset < table + tableLength) ||
               (eitherCopy && offset >= tableBackup && offset < tableBackup + tableLength);
    }
};

// The region must hold its index files' heads (a recording host has opened
// it). `args`: the checker's region options.
inline LogPlaces LogPlacesOf(const std::string& image, const std::string& args) {
    std::vector<std::string> gets;
    for (const char* log : {"detail_log", "record_log"})
        for (const char* field : {"offset", "area_length", "head.head_area_len", "head.item_area_offset"})
            gets.push_back(std::string(log) + "." + field);
    for (const char* field : {"main", "backup", "length"}) gets.push_back(std::string("areas.0.") + field);
    std::istringstream in(cardtools::Run(
        "cardcheck.py", "region " + testsupport::Quote(image) + " " + args + " --brief" + cardtools::Gets(gets)));
    LogPlaces p;
    for (int log = 0; log < 2; ++log) {
        uint64_t base = 0, length = 0, headArea = 0, itemArea = 0;
        in >> base >> length >> headArea >> itemArea;
        p.head[log] = base;
        p.bitmap[log] = base + headArea;
        p.items[log] = base + itemArea;
        p.end[log] = base + length;
    }
    in >> p.table >> p.tableBackup >> p.tableLength;
    return p;
}

// Where the record files' data blocks lie: from the first record file on,
// each file's blocks from its first data block. The region must hold a
// record file its writer laid out.
struct DataPlaces {
    uint64_t firstFile = 0, fileLength = 0, dataStart = 0;
    bool IsData(uint64_t offset) const {
        return fileLength != 0 && offset >= firstFile && (offset - firstFile) % fileLength >= dataStart;
    }
    // A record file's head or index blocks.
    bool IsTable(uint64_t offset) const {
        return fileLength != 0 && offset >= firstFile && (offset - firstFile) % fileLength < dataStart;
    }
};

inline DataPlaces DataPlacesOf(const std::string& image, const std::string& args) {
    std::istringstream in(cardtools::Run(
        "cardcheck.py", "region " + testsupport::Quote(image) + " " + args + " --brief" +
                            cardtools::Gets({"files.first_file_offset", "files.file_len",
                                             "block_files.0.head.first_data_block", "block_files.0.head.block_size"})));
    DataPlaces p;
    uint64_t firstBlock = 0, blockSize = 0;
    in >> p.firstFile >> p.fileLength >> firstBlock >> blockSize;
    p.dataStart = firstBlock * blockSize;
    return p;
}

}  // namespace pathtest
