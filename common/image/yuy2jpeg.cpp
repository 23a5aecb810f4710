#include "common/image/yuy2jpeg.h"

#include "common/image/yuy2rgb.h"
#include "platform/win/crtfile.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

// libjpeg's header leaves FILE and size_t to the includer.
#include <jpeglib.h>

namespace {

// libjpeg requires its fatal-error handler not to return: after the message
// it jumps back to the compressing call, which cleans up and fails.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf resume;
};

void exitToCaller(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->resume, 1);
}

// Everything between setjmp and the library's longjmp is C data without
// destructors, so the jump skips nothing that needs one.
bool compress(FILE* file, const uint8_t* frame, int width, int height, int quality, uint8_t* rgbRow) {
    jpeg_compress_struct cinfo;
    JpegError error;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = exitToCaller;
    if (setjmp(error.resume)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    // The library checks the version and structure size of the headers the
    // caller was built against, so both come from those headers.
    jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = static_cast<size_t>(width) * 2;
    while (cinfo.next_scanline < cinfo.image_height) {
        Yuy2RowToRgb(frame + cinfo.next_scanline * rowBytes, width, rgbRow);
        JSAMPROW rows[1] = {rgbRow};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Flushes the file; a failed write ends here through the error handler.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

bool WriteYuy2Jpeg(const wchar_t* path, const uint8_t* frame, int width, int height, int quality) {
    if (!path || !frame || width < 0 || height < 0) return false;
    std::unique_ptr<uint8_t[]> rgbRow(new (std::nothrow) uint8_t[static_cast<size_t>(width) * 3 + 1]);
    if (!rgbRow) return false;
    FILE* file = _wfopen(path, L"wb");
    if (!file) return false;
    bool ok = compress(file, frame, width, height, quality, rgbRow.get());
    if (std::fclose(file) != 0) ok = false;
    return ok;
}
