"""Recording frames into the block files of a record region, the way the
store's writer lays them out.

- `make_frame` builds one stored frame: FrameHead, StreamFrameHead, the
  StreamFormatInfo on key frames, then the coded data.
- `BlockPacker` collects the frames of each channel into its own data block;
  a frame that does not fit goes on at byte 0 of the channel's next block.
  Finished blocks wait in one queue in the order they filled.
- `BlockFileWriter` writes finished blocks into one record file: data blocks
  in order (skipping blocks marked bad), the block index, the key-frame index
  and the head, and can stop as if the power failed (status 1, head and
  indexes as of the last flush, a half-written last block).
- `Recorder` drives both over the files of a region: when a file is full the
  block goes into the next free file.
"""

import collections
import dataclasses

from cardformat import (BAD_BLOCK_GUID, BLOCK_FILE_HEAD, BLOCK_FILE_MAGIC, BLOCK_TAIL,
                        FRAME_HEAD, FRAME_MAGIC, FRAME_TYPE_VIDEO, KEYFRAME_ENTRY,
                        STATUS_CLOSED, STATUS_FREE, STATUS_WRITING, STREAM_FORMAT_INFO,
                        STREAM_FRAME_HEAD, WRITER_BAD_FLAG, block_head_valid, ceil_div, end_after,
                        unix_from_filetime)
from cardlayout import block_file_layout

TAIL = BLOCK_TAIL.size

# --- Frames ------------------------------------------------------------------


def make_frame(channel, filetime, frame_type, coded, key=False, kind=0, fourcc=b"H264",
               width=0, height=0, audio_codec=0, stream_time=None):
    """One stored frame. Key frames carry the format block (codec FourCC,
    picture size and the stream's audio codec)."""
    stream_time = filetime if stream_time is None else stream_time
    payload = STREAM_FRAME_HEAD.pack(frame_type=frame_type, coded_len=len(coded),
                                     stream_time=stream_time, stream_time2=stream_time)
    if key:
        payload += STREAM_FORMAT_INFO.pack(audio_codec=audio_codec, fourcc=fourcc,
                                           width=width, height=height)
    payload += coded
    head = FRAME_HEAD.pack(magic=FRAME_MAGIC, kind=kind, key=1 if key else 0,
                           channel=channel, payload_len=len(payload), filetime=filetime)
    return head + payload


# --- Blocks ------------------------------------------------------------------


class WriteBlock:
    """One data block being filled for one channel."""

    def __init__(self, channel, block_size):
        self.channel = channel
        self.block_size = block_size
        self.data = bytearray()
        self.start_time = 0
        self.end_time = 0
        self.keyframes = []      # dicts: offset, time, span (block filled in later)

    @property
    def room(self):
        return self.block_size - TAIL - len(self.data)

    @property
    def full(self):
        return self.room == 0

    def append(self, frame, offset):
        """Copy as much of `frame` from `offset` as fits; returns the count."""
        total = len(frame)
        n = min(total - offset, self.room)
        head = FRAME_HEAD.unpack(frame)
        seconds = unix_from_filetime(head["filetime"])
        if len(frame) > FRAME_HEAD.size and frame[FRAME_HEAD.size] == FRAME_TYPE_VIDEO:
            # Every piece of a video frame counts, continuations too.
            self.end_time = seconds
            if self.start_time == 0:
                self.start_time = seconds
        if offset == 0 and head["key"]:
            span = 1 + ceil_div(total - n, self.block_size - TAIL) if n < total else 1
            self.keyframes.append({"offset": len(self.data), "time": seconds, "span": span})
        self.data += frame[offset:offset + n]
        return n


class BlockPacker:
    """Per-channel filling blocks and the queue of finished blocks."""

    def __init__(self, block_size, quiet_seconds=5):
        self.block_size = block_size
        self.quiet_seconds = quiet_seconds
        self.filling = {}
        self.queue = collections.deque()

    def append(self, frame):
        channel = FRAME_HEAD.unpack(frame)["channel"]
        done = 0
        block = self.filling.get(channel)
        if block is not None:
            done = block.append(frame, 0)
            if block.full:
                self.queue.append(self.filling.pop(channel))
        while done < len(frame):
            block = WriteBlock(channel, self.block_size)
            done += block.append(frame, done)
            if block.full:
                self.queue.append(block)
            else:
                self.filling[channel] = block

    def room(self, channel):
        """Free bytes in the channel's filling block (0 when it has none)."""
        block = self.filling.get(channel)
        return block.room if block else 0

    def queue_quiet(self, now):
        """Queue the filling blocks whose last video frame is `quiet_seconds`
        old; blocks without video wait until they are full."""
        for channel in sorted(self.filling):
            block = self.filling[channel]
            if block.start_time and block.end_time and block.end_time + self.quiet_seconds <= now:
                self.queue.append(self.filling.pop(channel))

    def queue_all(self):
        for channel in sorted(self.filling):
            self.queue.append(self.filling.pop(channel))

# --- One record file ---------------------------------------------------------


class FileFull(Exception):
    pass


class BlockFileWriter:
    """Writes one record file at `base` (byte offset in the image), starting
    it afresh as the store's writer does: a valid old head keeps its use
    count, its bad-block count and the bad marks of its block index; without
    one the index blocks are zeroed. `bad_blocks` marks further data blocks
    bad, as an earlier use of the file would have."""

    def __init__(self, image, base, file_len, settings, stream_type, file_guid, bad_blocks=()):
        self.image = image
        self.base = base
        self.layout = block_file_layout(file_len, settings.block_size, settings.keyframe_density)
        lay = self.layout
        if not lay.fits_head():
            raise ValueError(f"a file of {file_len} bytes in blocks of {settings.block_size} "
                             "does not fit the block-file head")
        self.index = [None] * lay.data_blocks
        old = BLOCK_FILE_HEAD.unpack(image.read(base, BLOCK_FILE_HEAD.size).ljust(56, b"\0"))
        use_count, bad = 0, 0
        if block_head_valid(old, lay.block_size):
            use_count, bad = old["use_count"], old["bad_blocks"]
            same = all(old[k] == getattr(lay, k) for k in (
                "block_index_start", "block_index_blocks", "first_data_block"))
            if bad and same:
                raw = image.read(base + lay.block_index_start * lay.block_size,
                                 lay.data_blocks * 16)
                for n in range(min(lay.data_blocks, len(raw) // 16)):
                    if raw[16 * n:16 * n + 16] == BAD_BLOCK_GUID:
                        self.index[n] = BAD_BLOCK_GUID
        else:
            image.zero(base + lay.block_size, (lay.first_data_block - 1) * lay.block_size)
        for n in bad_blocks:
            if self.index[n] != BAD_BLOCK_GUID:
                self.index[n] = BAD_BLOCK_GUID
                bad += 1
        self.head = {
            "magic": BLOCK_FILE_MAGIC, "version": 1, "head_size": BLOCK_FILE_HEAD.size,
            "status": STATUS_WRITING, "use_count": use_count, "stream_type": stream_type,
            "tail_size": TAIL, "block_size": lay.block_size, "first_index_block": 1,
            "block_index_entry_size": 16, "keyframe_entry_size": 28,
            "first_data_block": lay.first_data_block, "block_index_start": lay.block_index_start,
            "block_index_blocks": lay.block_index_blocks, "keyframe_start": lay.keyframe_start,
            "keyframe_blocks": lay.keyframe_blocks, "data_blocks_used": 0,
            "bad_blocks": bad, "keyframes_used": 0, "start_time": 0, "end_time": 0,
            "file_guid": file_guid,
        }
        self.keyframes = []
        self.history = [dict(self.head)]    # the head after each block written
        self.last_block = None              # (offset, bytes) of the last block written
        self._write_head(self.head)

    @property
    def used(self):
        return self.head["data_blocks_used"]

    def write_block(self, block):
        """Write a finished block as the next data block. Raises FileFull when
        the file has no room for it (nothing is written then)."""
        lay, head = self.layout, self.head
        if head["data_blocks_used"] >= lay.data_blocks:
            raise FileFull()
        if len(self.keyframes) + len(block.keyframes) > lay.keyframe_capacity:
            raise FileFull()
        if self.index[head["data_blocks_used"]] == BAD_BLOCK_GUID:
            head["data_blocks_used"] += 1       # one marked block is passed per call
            if head["data_blocks_used"] >= lay.data_blocks:
                raise FileFull()
        n = head["data_blocks_used"]
        raw = (bytes(block.data) + bytes(block.room)
               + BLOCK_TAIL.pack(channel=block.channel, data_len=len(block.data),
                                 file_guid=head["file_guid"]))
        offset = self.base + lay.data_block_offset(n)
        self.image.write(offset, raw)
        self.last_block = (offset, raw)
        if block.start_time and (head["start_time"] == 0 or block.start_time < head["start_time"]):
            head["start_time"] = block.start_time
        if block.end_time > head["end_time"]:
            head["end_time"] = block.end_time
        for entry in block.keyframes:
            self.keyframes.append(dict(entry, channel=block.channel, block=n))
        head["keyframes_used"] = len(self.keyframes)
        self.index[n] = block.channel
        head["data_blocks_used"] = n + 1
        self.history.append(dict(head))
        return n

    def flush(self, head=None):
        """Head, block index and key-frame index as they stand (or as they
        stood when `head` was current)."""
        head = head or self.head
        lay = self.layout
        self._write_head(head)
        used = head["data_blocks_used"]
        index = b"".join(entry or bytes(16) for entry in self.index[:used])
        self.image.write(self.base + lay.block_index_start * lay.block_size, index)
        entries = b"".join(KEYFRAME_ENTRY.pack(e) for e in self.keyframes[:head["keyframes_used"]])
        self.image.write(self.base + lay.keyframe_start * lay.block_size, entries)

    def close(self, index=None, after=None):
        """Finish the file; returns its summary for the file table. `after`:
        the summary (with its index) of the file written before this one,
        file `index`: a file closed with data ends no earlier, so that the
        table keeps the order they were written in (`end_after`)."""
        head = self.head
        if head["data_blocks_used"] > 0:
            head["status"] = STATUS_CLOSED
            head["use_count"] = (head["use_count"] + 1) & 0xFFFF
            head["end_time"] = end_after(after, dict(self.summary(), index=index))
        else:
            head["status"] = STATUS_FREE
        self.flush()
        return self.summary()

    def crash(self, flushed=0, partial=None):
        """Leave the file as a power failure would: head and indexes as of
        the last flush, when the file held at most `flushed` data blocks
        (status 1); with `partial`, only that many leading bytes of the last
        block written reached the card."""
        if partial is not None:
            # The block being written when the power failed was in no flush.
            flushed = min(flushed, self.used - 1)
        snapshot = [h for h in self.history if h["data_blocks_used"] <= flushed][-1]
        self.flush(snapshot)
        if partial is not None and self.last_block:
            offset, raw = self.last_block
            self.image.zero(offset, len(raw))
            self.image.write(offset, raw[:partial])
        return snapshot

    def summary(self):
        head = self.head
        return {"start_time": head["start_time"], "end_time": head["end_time"],
                "stream_type": head["stream_type"], "status": head["status"],
                "flag": WRITER_BAD_FLAG if head["bad_blocks"] else 0,
                "use_count": head["use_count"]}

    def _write_head(self, head):
        raw = BLOCK_FILE_HEAD.pack(head)
        self.image.write(self.base, raw + bytes(self.layout.block_size - len(raw)))


# --- A recording over the files of a region --------------------------------


@dataclasses.dataclass
class Crash:
    """How a recording ends in a power failure: the file being written keeps
    the head and indexes of its last flush, made when it held at most
    `flushed` data blocks (0: only the head of its start, status 1), and of
    its last block only the first `partial` bytes reached the card (None:
    all of it)."""
    flushed: int = 0
    partial: int = None


class Recorder:
    """Records time-ordered frames into the free files of a `RecordArea`."""

    def __init__(self, area, stream_type=1, bad_blocks=None, quiet_seconds=5):
        self.area = area
        self.stream_type = stream_type
        self.bad_blocks = bad_blocks or {}      # file index -> data blocks marked bad
        self.packer = BlockPacker(area.settings.block_size, quiet_seconds)
        self.writer = None
        self.file_index = None
        self.files = []          # summaries of the files used, in order
        self.last_closed = None  # the summary of the file closed with data last, with its index

    def append(self, frame):
        seconds = unix_from_filetime(FRAME_HEAD.unpack(frame)["filetime"])
        self.packer.queue_quiet(seconds)
        self.packer.append(frame)
        self._drain()

    def finish(self, crash=None):
        """End the recording: every filling block is written and the file is
        closed, or, with a `Crash`, left as a power failure leaves it."""
        self.packer.queue_all()
        self._drain()
        if self.writer is None:
            return
        if crash is None:
            self._close_file()
            return
        snapshot = self.writer.crash(crash.flushed, crash.partial)
        entry = {k: v for k, v in self.area.file_table[self.file_index].items() if k != "index"}
        self.files[-1].update(entry, crashed=True, flushed_blocks=snapshot["data_blocks_used"],
                              written_blocks=self.writer.used)
        self.writer = None
        self.file_index = None

    def _drain(self):
        while self.packer.queue:
            block = self.packer.queue[0]
            if self.writer is None:
                self._open_file(block)
            try:
                self.writer.write_block(block)
            except FileFull:
                self._close_file()
                continue
            self.packer.queue.popleft()

    def _open_file(self, block):
        index = self.area.next_free_file()
        if index is None:
            raise FileFull("no free record file left in the region")
        use_count = (self.area.file_table[index]["use_count"] + 1) & 0xFFFF
        self.writer = BlockFileWriter(
            self.area.image, self.area.file_base(index), self.area.layout.file_length(index),
            self.area.settings, self.stream_type, self.area.new_guid(),
            bad_blocks=self.bad_blocks.get(index, ()))
        self.file_index = index
        # Taken for writing: status 1, the first block's start, no end yet.
        self.area.set_file_info(index, start_time=block.start_time, end_time=0,
                                stream_type=self.stream_type, status=STATUS_WRITING, flag=0,
                                use_count=use_count)
        self.files.append({"index": index, "file_guid": self.writer.head["file_guid"]})

    def _close_file(self):
        summary = self.writer.close(self.file_index, self.last_closed)
        self.area.set_file_info(self.file_index, **summary)
        self.files[-1].update(summary)
        if summary["status"] == STATUS_CLOSED:
            self.last_closed = dict(summary, index=self.file_index)
        self.writer = None
        self.file_index = None
