// The play-back file list of one channel and range, built from the record
// files that overlap the range: files of the wanted stream type are played
// whole, in the order of their ends, and the time between them is filled
// with stretches of the other audio/video files (not between two files of
// one run: the second file is read from its start).
#pragma once

#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/PathManager/PlaybackSegment.h"

#include <cstdint>
#include <list>
#include <vector>

struct PlaybackCandidate {
    PlaybackSegment segment;   // channel, group, path, index, clipped times
    RECFileInfo file;          // the file's record as the path holds it
    // The file its writer filled next (NextWritten over all the files of
    // the group, not only the range's); all zero when that is not known.
    RECFileInfo next;
};

// The file a group's writer filled after `file`, as far as the file table
// tells: among `written` (the group's files, any status but free), the one
// of file's stream type whose end comes next (a file still open last;
// equal ends in the order of their starts, files of one path with equal
// ends and starts by use count, then index). A file's start is the
// earliest video of any block in it, and a slow channel's block that began
// before the previous file did may be written only into the next one, so
// the start order is not the writer's. False when no file follows, or when
// a file of another path shares file's place or that of the one after it.
bool NextWritten(const RECFileInfo& file, const std::vector<RECFileInfo>& written, RECFileInfo* next);

// Whether `file` goes on from `before`, as the play-back list joins two
// files into a run: `before` is closed, `beforeNext` (its NextWritten) is
// `file`, and `file` begins no later than the second after `before` ended
// (as continues in PlaybackList.cpp). Both are of one group.
bool GoesOnFrom(const RECFileInfo& before, const RECFileInfo& beforeNext, const RECFileInfo& file);

// The file `file` goes on from (GoesOnFrom) among `written`, the group's
// files as for NextWritten; false when there is none.
bool PreviousWritten(const RECFileInfo& file, const std::vector<RECFileInfo>& written, RECFileInfo* before);

// `wanted` and `others` are the segments of the wanted stream type and of
// the other types; [start, end] the range, the seconds from start to end
// (the segments' times are seconds their files hold frames of: one whose
// start and end are one second holds that second). The files of the wanted
// type are played in the writer's order (NextWritten's, by their whole
// times, not the clipped ones). Each segment of a run of files that one
// writer filled one after another (same group, same stream type, each the
// candidate's `next` of the one before it and beginning no later than the
// second after that one ended, next to each other in the list) carries the
// run's number (1, 2, ...) in its reserved field; every other segment
// carries 0. Gap fills
// form runs too (a recording of one stream kind played as another, a
// single-stream recording), but only where the gap did not cut them: a
// frame that one file begins and the next finishes is then read whole.
void BuildPlaybackList(std::vector<PlaybackCandidate> wanted, std::vector<PlaybackCandidate> others, uint32_t start,
                       uint32_t end, std::list<PlaybackSegment>* out);
