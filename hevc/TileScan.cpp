// The tile tables of a PPS: column and row boundaries, and the conversions
// between raster and tile scan of the CTBs.
#include "hevc/DecObj.h"
#include "hevc/ParamSetParse.h"

// Sums the tile column widths and row heights held in the decoder object into boundaries, then
// derives each CTB's tile-scan address from them and stores the mapping in both directions. Tile
// ids come last because they are indexed by tile-scan address and so need the finished mapping.
// The widths and heights must be set before the call and add up to the picture size in CTBs.
void BuildTileScan(DecObj* dec, const SpsRecord* sps, PpsRecord* pps) {
    const int32_t columns = pps->num_tile_columns;
    const int32_t rows = pps->num_tile_rows;
    const int32_t* colWidth = dec->piColumnWidth;
    const int32_t* rowHeight = dec->piRowHeight;
    int32_t* colBd = pps->piColBd;
    int32_t* rowBd = pps->piRowBd;
    colBd[0] = 0;
    for (int32_t i = 0; i < columns; ++i) colBd[i + 1] = colBd[i] + colWidth[i];
    rowBd[0] = 0;
    for (int32_t j = 0; j < rows; ++j) rowBd[j + 1] = rowBd[j] + rowHeight[j];

    const int32_t widthInCtbs = sps->PicWidthInCtbsY;
    for (int32_t rs = 0; rs < sps->PicSizeInCtbsY; ++rs) {
        const int32_t tbX = rs % widthInCtbs;
        const int32_t tbY = rs / widthInCtbs;
        int32_t tileX = 0, tileY = 0;
        for (int32_t i = 0; i < columns; ++i)
            if (tbX >= colBd[i]) tileX = i;
        for (int32_t j = 0; j < rows; ++j)
            if (tbY >= rowBd[j]) tileY = j;
        int32_t ts = 0;
        // Counts the CTBs of the tiles to the left in the same tile row. With column widths 3 and
        // 2 and one row of height 2, raster address 3 starts tile 1 and gets 2 * 3 = 6.
        for (int32_t i = 0; i < tileX; ++i) ts += rowHeight[tileY] * colWidth[i];
        for (int32_t j = 0; j < tileY; ++j) ts += widthInCtbs * rowHeight[j];
        ts += (tbY - rowBd[tileY]) * colWidth[tileX] + tbX - colBd[tileX];
        pps->piCtbAddrRsToTs[rs] = ts;
        pps->piCtbAddrTsToRs[ts] = rs;
    }
    int32_t tileIdx = 0;
    for (int32_t j = 0; j < rows; ++j)
        for (int32_t i = 0; i < columns; ++i, ++tileIdx)
            for (int32_t y = rowBd[j]; y < rowBd[j + 1]; ++y)
                for (int32_t x = colBd[i]; x < colBd[i + 1]; ++x)
                    pps->piTileId[pps->piCtbAddrRsToTs[y * widthInCtbs + x]] = tileIdx;
}
