// Writes one packed YUY2 frame (width × height pixels, width × 2 bytes a
// row) as a baseline JPEG file, converting it to RGB on the way.
#pragma once

#include <cstdint>

// Quality 0..100 as libjpeg takes it. False for a null path or frame, a
// negative size, a file that cannot be opened or written, or any error the
// JPEG library reports (its message goes to standard error); the file is
// closed and the row buffer freed in every case.
bool WriteYuy2Jpeg(const wchar_t* path, const uint8_t* frame, int width, int height, int quality);
