/*
 * Checks how errno values turn into Windows error codes and that each thread has its own last
 * error. The errno alone does not settle the code: a context and, where given, a path can change
 * it.
 */
#include "platform/win/lasterror.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <thread>

using platform::ErrnoContext;
using platform::Win32ErrorFromErrno;

TEST(LastError, ErrnoTable) {
    // EEXIST shows the use of the context: 80 for a file, 183 for a folder. ENOENT without a path
    // gives 2.
    struct Case {
        int err;
        ErrnoContext ctx;
        DWORD code;
    } cases[] = {
        {ENOENT, ErrnoContext::File, 2},    {EACCES, ErrnoContext::File, 5},   {EPERM, ErrnoContext::File, 5},
        {EEXIST, ErrnoContext::File, 80},   {EEXIST, ErrnoContext::Folder, 183}, {ENOSPC, ErrnoContext::File, 112},
        {EDQUOT, ErrnoContext::File, 112},  {EINVAL, ErrnoContext::File, 87},  {EBADF, ErrnoContext::File, 6},
        {ENOMEM, ErrnoContext::File, 8},    {EROFS, ErrnoContext::File, 19},   {ENXIO, ErrnoContext::File, 21},
        {ENODEV, ErrnoContext::File, 21},   {ENOMEDIUM, ErrnoContext::File, 21}, {EIO, ErrnoContext::File, 1117},
        {EBUSY, ErrnoContext::File, 170},   {ENOTEMPTY, ErrnoContext::Folder, 145},
    };
    for (const auto& c : cases) EXPECT_EQ(Win32ErrorFromErrno(c.err, c.ctx), c.code) << "errno " << c.err;
}

TEST(LastError, MissingParentFolderIsPathNotFound) {
    // Here the parent folder is missing too, which gives 3; /tmp exists, so the next line gives 2.
    EXPECT_EQ(Win32ErrorFromErrno(ENOENT, ErrnoContext::File, "/nonexistent-folder-xyz/file"), 3u);
    EXPECT_EQ(Win32ErrorFromErrno(ENOENT, ErrnoContext::File, "/tmp/nonexistent-file-xyz"), 2u);
}

TEST(LastError, VanishedDeviceIsNotAReadFault) {
    // EIO becomes 55 when the device's path is gone and 1117 while the path still exists.
    EXPECT_EQ(platform::SetLastErrorFromErrno(EIO, ErrnoContext::Generic, nullptr, "/nonexistent/device"), 55u);
    EXPECT_EQ(GetLastError(), 55u);
    EXPECT_EQ(platform::SetLastErrorFromErrno(EIO, ErrnoContext::Generic, nullptr, "/tmp"), 1117u);
}

TEST(LastError, IsPerThread) {
    SetLastError(5);
    std::thread([] {
        // A new thread starts at 0 and does not inherit the 5; its own 87 must not reach the
        // thread that made it.
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(87);
    }).join();
    EXPECT_EQ(GetLastError(), 5u);
}
