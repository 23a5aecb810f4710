"""Checks of record files (block files) and the frames in their data blocks.

A channel's frames run through the channel's data blocks in block-index
order: a frame that does not fit its block goes on at byte 0 of the
channel's next block, and may go on into the next file. `ChannelWalker`
follows one channel like that and reports each whole frame with the block
and offset where it begins and the number of blocks it spans.
"""

from cardformat import (BAD_BLOCK_GUID, BLOCK_FILE_HEAD, BLOCK_FILE_MAGIC, BLOCK_TAIL,
                        FOURCCS, FRAME_HEAD, FRAME_MAGIC, KEYFRAME_ENTRY, READER_SCRATCH,
                        STATUS_CLOSED, STATUS_WRITING, STREAM_FORMAT_INFO, STREAM_FRAME_HEAD,
                        ZERO_GUID, block_head_valid, frame_summary, guid_text,
                        unix_from_filetime)
from cardlayout import block_file_layout

MAGIC = FRAME_MAGIC.to_bytes(4, "little")
HEAD = FRAME_HEAD.size
TAIL = BLOCK_TAIL.size
MIN_BLOCK, MAX_BLOCK = 4096, 64 << 20


def find_frame_head(buf, channel, start=0):
    """Offset of the first frame head of `channel` at or after `start`, or -1."""
    pos = buf.find(MAGIC, start)
    while pos >= 0:
        if pos + HEAD <= len(buf) and buf[pos + 8:pos + 24] == channel:
            return pos
        if pos + HEAD > len(buf):
            return -1
        pos = buf.find(MAGIC, pos + 1)
    return -1


class Carry:
    """The unfinished end of a channel's frames, handed to the next file,
    with the key-frame entries that name it but could not be judged yet."""

    def __init__(self, buf, segments, awaiting):
        self.buf = buf
        self.segments = segments
        self.awaiting = awaiting


class ChannelWalker:
    def __init__(self, channel, problems, where, carry=None):
        self.channel = channel
        self.problems = problems
        self.where = where
        self.frames = []
        self.lead_bytes = 0         # bytes before the channel's first frame head
        self.skipped_bytes = 0      # bytes passed over to find a frame head again
        self.buf = bytearray()
        self.segments = []          # [position in buf, file, block, offset in block]
        self.synced = False         # the walk stands at a frame head or inside a frame
        self.lost = False           # the walk lost the frames and looks for a head again
        self.carried = carry is not None
        self.started = self.carried      # a frame head of the channel was found
        # Key-frame entries of the file before whose frame's head ends in
        # this file: (where, entry, that file's index).
        self.awaiting = []
        if carry is not None:
            self.buf, self.segments, self.synced = carry.buf, carry.segments, True
            self.awaiting = carry.awaiting

    def feed(self, file_index, block, data):
        if self.carried:
            self.carried = False
            if data[:4] == MAGIC and data[8:24] == self.channel:
                # A frame begins here, so the previous file's last frame
                # never ended (a recording cut off before this one began).
                self.problems.warning("frame-unfinished", f"{self.where} block {block}",
                                      f"{len(self.buf)} bytes of a frame from the file before")
                self.buf.clear()
                self.segments = []
                self.awaiting = []
        self.segments.append([len(self.buf), file_index, block, 0])
        self.buf += data
        if not self.synced:
            # While looking for a frame head, the last bytes of the blocks
            # before stay in the buffer: a head may begin at the end of one
            # block of the channel and go on in its next.
            pos = find_frame_head(self.buf, self.channel)
            if pos != 0:
                skipped = pos if pos >= 0 else max(0, len(self.buf) - (HEAD - 1))
                if self.started:
                    self.skipped_bytes += skipped
                else:
                    self.lead_bytes += skipped
                    if not self.lost:
                        self.problems.warning("channel-starts-mid-frame",
                                              f"{self.where} block {block}",
                                              f"bytes before the first frame head of "
                                              f"{guid_text(self.channel)}")
                self.lost = True
                self._drop(skipped)
                if pos < 0:
                    return
            self.synced, self.lost, self.started = True, False, True
        self._parse()

    def brk(self):
        """A block that may have held the walk's next bytes is lost: the
        unfinished frame is dropped, and the walk looks for a frame head of
        the channel again."""
        if self.synced:
            self.skipped_bytes += len(self.buf)
        self.buf.clear()
        self.segments = []
        self.carried = False
        if self.started:
            self.synced, self.lost = False, True

    def _parse(self):
        buf = self.buf
        p = 0
        while len(buf) - p >= HEAD:
            if buf[p:p + 4] != MAGIC or buf[p + 8:p + 24] != self.channel:
                code = "frame-magic" if buf[p:p + 4] != MAGIC else "frame-channel"
                self.problems.error(code, self._where(p), "no frame head of this channel where "
                                    "the previous frame ends")
                p = self._resync(p)
                continue
            payload_len = int.from_bytes(buf[p + 24:p + 28], "little")
            total = HEAD + payload_len
            if total > READER_SCRATCH:
                self.problems.error("frame-too-long", self._where(p),
                                    f"payload length {payload_len}; a reader skips it as noise")
                p = self._resync(p)
                continue
            if p + total > len(buf):
                break
            nxt = self._next_join(p)
            if nxt is not None and nxt < p + total and not self._ends_whole(p + total):
                # The frame's rest is not where it runs on: the next block
                # held another frame's bytes (a block lost between, a
                # damaged tail, a file that does not go on with it). A
                # reader drops it and goes on at the first frame head
                # after the frame's first block.
                end = p + total
                code = "frame-magic" if buf[end:end + 4] != MAGIC[:len(buf[end:end + 4])] else "frame-channel"
                self.problems.error(code, self._where(end), "no frame head of this channel where the "
                                    "frame that runs on into this block ends; the frame is dropped")
                q = find_frame_head(buf, self.channel, nxt)
                if q < 0:
                    q = max(nxt, len(buf) - (HEAD - 1))
                self.skipped_bytes += q - p
                p = q
                continue
            self._emit(p, bytes(buf[p:p + total]))
            p += total
        self._drop(p)

    def _next_join(self, p):
        """Where the first block joined after position p begins, or None."""
        for seg in self.segments:
            if seg[0] > p:
                return seg[0]
        return None

    def _ends_whole(self, end):
        """A frame that runs into a joined block is its own only where it ends
        at the end of a block's data or where the channel's next frame head
        begins (what of it is here agrees with one)."""
        if end == len(self.buf) or any(seg[0] == end for seg in self.segments):
            return True
        rest = self.buf[end:end + HEAD]
        if rest[:4] != MAGIC[:len(rest[:4])]:
            return False
        return rest[8:24] == self.channel[:len(rest[8:24])]

    def _resync(self, p):
        """The next frame head of the channel after `p`; without one the rest
        is dropped and the next block is searched."""
        nxt = find_frame_head(self.buf, self.channel, p + 1)
        if nxt < 0:
            # The last bytes may begin a head that the next block finishes.
            nxt = max(p + 1, len(self.buf) - (HEAD - 1))
            self.synced, self.lost = False, True
        self.skipped_bytes += nxt - p
        return nxt

    def _locate(self, pos):
        for seg in reversed(self.segments):
            if seg[0] <= pos:
                return seg[1], seg[2], seg[3] + pos - seg[0]
        return None, None, None

    def _where(self, pos):
        file_index, block, offset = self._locate(pos)
        return f"{self.where} block {block} offset {offset}"

    def _span(self, start, end):
        count = 0
        for i, seg in enumerate(self.segments):
            seg_end = self.segments[i + 1][0] if i + 1 < len(self.segments) else len(self.buf)
            if seg[0] < end and seg_end > start:
                count += 1
        return count

    def _emit(self, p, frame):
        file_index, block, offset = self._locate(p)
        rec = frame_summary(frame)
        rec.update(file=file_index, block=block, offset=offset,
                   span=self._span(p, p + len(frame)),
                   time=unix_from_filetime(rec["filetime"]))
        payload = frame[HEAD:]
        where = self._where(p)
        if rec["type"] not in (0, 1):
            self.problems.warning("frame-type", where, f"frame type {rec['type']}")
        if len(payload) >= STREAM_FRAME_HEAD.size:
            sfh = STREAM_FRAME_HEAD.unpack(payload)
            rec["coded_len"] = sfh["coded_len"]
            expect = STREAM_FRAME_HEAD.size + (STREAM_FORMAT_INFO.size if rec["key"] else 0)
            if expect + sfh["coded_len"] != len(payload):
                self.problems.warning("frame-coded-length", where,
                                      f"coded length {sfh['coded_len']}, payload {len(payload)}")
            if rec["key"] and len(payload) >= expect:
                fmt = STREAM_FORMAT_INFO.unpack(payload, STREAM_FRAME_HEAD.size)
                rec.update(fourcc=fmt["fourcc"].decode("latin-1"), width=fmt["width"],
                           height=fmt["height"], audio_codec=fmt["audio_codec"])
                if rec["type"] == 0 and fmt["fourcc"] not in FOURCCS:
                    self.problems.warning("frame-fourcc", where, f"FourCC {fmt['fourcc']!r}")
        else:
            self.problems.warning("frame-short", where, "payload shorter than its stream head")
        self.frames.append(rec)

    def _drop(self, p):
        if p == 0:
            return
        if p >= len(self.buf):
            self.buf.clear()
            self.segments = []
            return
        kept = []
        for i, seg in enumerate(self.segments):
            seg_end = self.segments[i + 1][0] if i + 1 < len(self.segments) else len(self.buf)
            if seg_end <= p:
                continue
            if seg[0] < p:
                seg = [p, seg[1], seg[2], seg[3] + p - seg[0]]
            kept.append([seg[0] - p] + seg[1:])
        self.segments = kept
        del self.buf[:p]

    def finish(self):
        """The unfinished frame at the end, as a carry for the next file."""
        if not self.buf or not self.synced:
            return None
        return Carry(self.buf, self.segments, self.awaiting)

    def partial(self):
        if not self.buf or not self.synced:
            return None
        info = {"have": len(self.buf)}
        if len(self.buf) >= HEAD and self.buf[:4] == MAGIC:
            head = FRAME_HEAD.unpack(self.buf)
            info.update(total=HEAD + head["payload_len"], filetime=head["filetime"],
                        time=unix_from_filetime(head["filetime"]), key=bool(head["key"]),
                        channel=head["channel"])
        file_index, block, offset = self._locate(0)
        info.update(file=file_index, block=block, offset=offset)
        return info


def check_block_file(image, base, file_len, settings, index, entry, problems, carries, handed,
                     want_frames=True):
    """One record file. `entry` is its file-table entry; `carries` maps a
    channel to the unfinished frame of the file this one continues (the
    carries taken are removed from it), `handed` receives this file's
    unfinished frames for the file that continues it. Returns the file's
    report."""
    where = f"file {index}"
    out = {"index": index, "offset": base, "length": file_len, "head": None, "valid": False}
    raw = image.read(base, BLOCK_FILE_HEAD.size)
    if len(raw) < BLOCK_FILE_HEAD.size:
        problems.error("image-too-short", where, "the file lies past the image end")
        return out
    head = BLOCK_FILE_HEAD.unpack(raw)
    out["head"] = head
    if head["magic"] != BLOCK_FILE_MAGIC:
        if entry and entry["status"] != 0:
            problems.error("block-head-invalid", where, "no block-file head in a used file")
        return out
    valid = block_head_valid(head, settings.block_size)
    out["valid"] = valid
    if not valid:
        problems.error("block-head-invalid", where,
                       "the store would not accept this head"
                       + (f" (block size {head['block_size']})"
                          if head["block_size"] != settings.block_size else ""))
    bs = head["block_size"]
    if not (MIN_BLOCK <= bs <= MAX_BLOCK and bs & (bs - 1) == 0 and file_len // bs >= 2):
        problems.error("block-size-unusable", where, f"block size {bs}")
        return out
    lay = block_file_layout(file_len, bs, settings.keyframe_density)
    out["layout"] = dict(vars(lay))
    if not _check_block_layout(head, lay, file_len, problems, where):
        return out
    _compare_with_entry(head, entry, problems, where)
    data_blocks = file_len // bs - head["first_data_block"]
    used = head["data_blocks_used"]
    if used > data_blocks:
        problems.error("block-count-beyond-file", where,
                       f"{used} data blocks used, the file has {data_blocks}")
        used = data_blocks
    kf_capacity = head["keyframe_blocks"] * bs // KEYFRAME_ENTRY.size
    kf_used = head["keyframes_used"]
    if kf_used > kf_capacity:
        problems.error("keyframe-count-beyond-index", where,
                       f"{kf_used} key frames, room for {kf_capacity}")
        kf_used = kf_capacity
    if used * 16 > head["block_index_blocks"] * bs:
        problems.error("block-index-too-small", where, "the block index cannot hold its entries")
        used = head["block_index_blocks"] * bs // 16

    block_index = _read_table(image, base + head["block_index_start"] * bs, used, 16)
    keyframes = [KEYFRAME_ENTRY.unpack(raw)
                 for raw in _read_table(image, base + head["keyframe_start"] * bs, kf_used,
                                        KEYFRAME_ENTRY.size)]
    if len(block_index) < used or len(keyframes) < kf_used:
        problems.error("image-too-short", where, "the indexes are cut off by the image end")
    out["block_index"] = ["bad" if e == BAD_BLOCK_GUID else guid_text(e) for e in block_index]
    out["keyframes"] = keyframes
    bad = sum(1 for e in block_index if e == BAD_BLOCK_GUID)
    if bad > head["bad_blocks"]:
        problems.warning("bad-block-count", where,
                         f"{bad} blocks marked bad, the head counts {head['bad_blocks']}")

    blocks, walkers = [], {}

    def walker_of(channel):
        if channel not in walkers:
            walkers[channel] = ChannelWalker(channel, problems, where, carries.pop(channel, None))
        return walkers[channel]

    def take_block(n, tail, data):
        walker = walker_of(tail["channel"])
        if want_frames:
            walker.feed(index, n, data)

    # A channel of this file is named by a key-frame entry or by more than
    # one block-index entry; any other entry is damage, and then the block's
    # tail tells its owner. A block that neither a sound tail nor its entry
    # gives to a channel of the file breaks the walk of the channel the
    # entry names, or, without one, of every channel: its frame may have
    # gone on in it.
    counts = {}
    for e in block_index:
        counts[e] = counts.get(e, 0) + 1
    keyed = {k["channel"] for k in keyframes if k["block"] < len(block_index)}

    def known(channel):
        return channel not in (ZERO_GUID, BAD_BLOCK_GUID) and (counts.get(channel, 0) > 1
                                                              or channel in keyed)

    for n, owner in enumerate(block_index):
        if owner == BAD_BLOCK_GUID:
            blocks.append({"n": n, "channel": "bad"})
            continue
        raw = image.read(base + (head["first_data_block"] + n) * bs, bs)
        if len(raw) < bs:
            problems.error("image-too-short", f"{where} block {n}", "cut off by the image end")
            break
        tail = BLOCK_TAIL.unpack(raw, bs - TAIL)
        info = _block_info(n, tail, head, bs, problems, where)
        blocks.append(info)
        # A tail that agrees with its entry needs no other witness.
        sound = info["current"] and tail["data_len"] <= bs - TAIL and tail["channel"] != ZERO_GUID \
            and (tail["channel"] == owner or known(tail["channel"]))
        if owner == ZERO_GUID:
            problems.error("block-index-empty", f"{where} block {n}", "no owner in the index")
        elif tail["channel"] != owner:
            problems.error("block-tail-channel", f"{where} block {n}",
                           "the tail names another channel than the block index")
        if not info["current"]:
            problems.error("block-tail-file-guid", f"{where} block {n}",
                           "the block belongs to another use of the file")
        if sound and (tail["channel"] == owner or not known(owner)):
            take_block(n, tail, raw[:info["data_len"]])
        elif known(owner):
            walker_of(owner).brk()
        else:
            for channel in list(walkers):
                walkers[channel].brk()
    out["blocks"] = blocks

    out["scan"] = _scan_unindexed(image, base, head, bs, used, data_blocks, problems, where,
                                  take_block)
    if want_frames:
        _check_keyframes(index, keyframes, walkers, block_index, head, bs, problems, where)
        _check_head_times(head, walkers, problems, where)
    out["channels"] = {}
    for channel, walker in walkers.items():
        carry = walker.finish()
        # Only a closed file's last frame may go on in the next file; a file
        # cut off while being written ends its recording.
        if carry is not None and head["status"] == STATUS_CLOSED:
            handed[channel] = carry
        out["channels"][guid_text(channel)] = {
            "frames": walker.frames, "lead_bytes": walker.lead_bytes,
            "skipped_bytes": walker.skipped_bytes, "unfinished": walker.partial()}
    return out


def recording_place(image, base, file_len, stream_type):
    """(stream type, FILETIME) that put a record file in recording order
    among the files of its stream.

    Blocks are written in the order they fill, and a block fills with the
    last frame that goes into it, so a file's newest frame head (of the
    last ones of its blocks of this use) was handed in before any block of
    the next file was written. Any one block may hold only older frames (a
    pre-record buffer written when its recording began, a block written
    after its channel fell quiet), so no single block tells. A block that
    holds only the rest of a longer frame has no head. Without a
    block-file head the file-table's stream type stands and the file goes
    last."""
    never = 1 << 64
    raw = image.read(base, BLOCK_FILE_HEAD.size)
    if len(raw) < BLOCK_FILE_HEAD.size:
        return stream_type, never
    head = BLOCK_FILE_HEAD.unpack(raw)
    if head["magic"] != BLOCK_FILE_MAGIC:
        return stream_type, never
    bs = head["block_size"]
    if not (MIN_BLOCK <= bs <= MAX_BLOCK):
        return head["stream_type"], never
    newest = None
    for n in range(head["first_data_block"], file_len // bs):
        block = image.read(base + n * bs, bs)
        if len(block) < bs:
            break
        tail = BLOCK_TAIL.unpack(block, bs - TAIL)
        if tail["file_guid"] != head["file_guid"]:
            if n - head["first_data_block"] < head["data_blocks_used"]:
                continue        # a block marked bad, passed over by the writer
            break
        data = block[:min(tail["data_len"], bs - TAIL)]
        pos = data.rfind(MAGIC)
        while pos >= 0:
            if pos + HEAD <= len(data) and data[pos + 8:pos + 24] == tail["channel"]:
                when = FRAME_HEAD.unpack(data, pos)["filetime"]
                newest = when if newest is None else max(newest, when)
                break
            pos = data.rfind(MAGIC, 0, pos)
    return head["stream_type"], never if newest is None else newest


def _check_block_layout(head, lay, file_len, problems, where):
    ok = True
    blocks = file_len // head["block_size"]
    if head["first_index_block"] != 1 or head["block_index_start"] != 1:
        problems.error("block-layout-broken", where, "the block index does not start at block 1")
        ok = False
    if head["keyframe_start"] != head["block_index_start"] + head["block_index_blocks"] \
            or head["first_data_block"] != head["keyframe_start"] + head["keyframe_blocks"]:
        problems.error("block-layout-broken", where, "index blocks and data blocks do not "
                       "follow each other")
        ok = False
    if head["first_data_block"] >= blocks:
        problems.error("block-layout-broken", where, "no room for data blocks")
        ok = False
    if ok and (head["block_index_blocks"], head["keyframe_blocks"], head["first_data_block"]) != \
            (lay.block_index_blocks, lay.keyframe_blocks, lay.first_data_block):
        problems.warning("block-layout-differs", where,
                         "not the layout of this file length, block size and key-frame density")
    return ok


def _compare_with_entry(head, entry, problems, where):
    """A closed file's head and its file-table entry agree; a file being
    written agrees at least in status and stream type (its head counts the
    use only when it closes)."""
    if not entry:
        return
    if entry["status"] == 0:
        if head["status"] != 0:
            problems.warning("file-info-differs", where, "free in the file table, not in its head")
        return
    fields = ["status", "stream_type"]
    if head["status"] == STATUS_CLOSED:
        fields += ["use_count", "start_time", "end_time"]
    differ = [f"{k} {entry[k]} / {head[k]}" for k in fields if entry[k] != head[k]]
    if differ:
        problems.warning("file-info-differs", where, "file table / head: " + ", ".join(differ))


def _read_table(image, offset, count, size):
    raw = image.read(offset, count * size)
    return [raw[size * i:size * i + size] for i in range(len(raw) // size)]


def _block_info(n, tail, head, bs, problems, where):
    data_len = tail["data_len"]
    if data_len > bs - TAIL:
        problems.error("block-data-len", f"{where} block {n}",
                       f"data length {data_len} runs into the tail")
        data_len = bs - TAIL
    return {"n": n, "channel": guid_text(tail["channel"]), "data_len": data_len,
            "current": tail["file_guid"] == head["file_guid"]}


def _scan_unindexed(image, base, head, bs, used, data_blocks, problems, where, take_block):
    """Blocks written after the head was last saved: they carry the file's
    GUID but the head does not count them (a file cut off while writing)."""
    found = []
    n = used
    reason = "end of file"
    while n < data_blocks:
        pos = base + (head["first_data_block"] + n) * bs
        tail_raw = image.read(pos + bs - TAIL, TAIL)
        if len(tail_raw) < TAIL:
            reason = "image end"
            break
        tail = BLOCK_TAIL.unpack(tail_raw)
        if tail["file_guid"] != head["file_guid"] or tail["channel"] == ZERO_GUID:
            reason = "no tail of this use" if any(tail_raw) else "empty tail"
            break
        info = _block_info(n, tail, head, bs, problems, where)
        found.append(info)
        if head["status"] == STATUS_WRITING:
            # Only a file cut off while being written has frames there.
            take_block(n, tail, image.read(pos, info["data_len"]))
        n += 1
    if found and head["status"] != STATUS_WRITING:
        problems.warning("blocks-beyond-count", where,
                         f"{len(found)} blocks of this use lie past the head's count")
    return {"unindexed": found, "stopped_at": n, "reason": reason}


def _check_keyframes(file_index, keyframes, walkers, block_index, head, bs, problems, where):
    starts, cut = {}, {}
    for walker in walkers.values():
        # The entries of the file before whose frame's head ended here: the
        # frame begins with the carry, so it is the first one if it ended
        # whole (if not, the walk said what became of it).
        for w, entry, before in walker.awaiting:
            frame = next((f for f in walker.frames[:1]
                          if (f["file"], f["block"], f["offset"]) ==
                          (before, entry["block"], entry["offset"])), None)
            if frame is not None:
                _judge_keyframe(entry, frame, problems, w)
        walker.awaiting = []
        for frame in walker.frames:
            if frame["file"] is not None:
                starts[(frame["file"], frame["block"], frame["offset"])] = frame
        # A frame that goes on in the next file is not whole yet; its head is,
        # unless the file ends inside the head: then the next file says
        # whether a key frame of the channel begins there.
        unfinished = walker.partial()
        if unfinished and "key" in unfinished:
            starts[(unfinished["file"], unfinished["block"], unfinished["offset"])] = \
                dict(unfinished, span=None)
        elif unfinished and unfinished["have"] < HEAD:
            cut[(unfinished["file"], unfinished["block"], unfinished["offset"])] = walker
    listed = set()
    for i, entry in enumerate(keyframes):
        w = f"{where} key-frame entry {i}"
        if entry["channel"] == ZERO_GUID and entry["time"] == 0:
            continue        # dropped (zeroed) entry
        if entry["block"] >= len(block_index) or entry["offset"] >= bs - TAIL:
            problems.error("keyframe-outside", w,
                           f"block {entry['block']} offset {entry['offset']}")
            continue
        place = (file_index, entry["block"], entry["offset"])
        if place not in starts and place in cut and cut[place].channel == entry["channel"]:
            cut[place].awaiting.append((w, entry, file_index))
            continue
        if _judge_keyframe(entry, starts.get(place), problems, w):
            listed.add((entry["block"], entry["offset"]))
    if head["status"] == STATUS_CLOSED:
        indexed = len(block_index)
        missing = [f for f in starts.values() if f["key"] and f["file"] == file_index
                   and f["block"] < indexed and (f["block"], f["offset"]) not in listed]
        if missing:
            problems.warning("keyframe-missing", where,
                             f"{len(missing)} key frames without an index entry")


def _judge_keyframe(entry, frame, problems, w):
    """Whether `frame` (None: no frame begins there) is the key frame the
    entry names; a time or span that differs is told."""
    if frame is None or frame["channel"] != entry["channel"] or not frame["key"]:
        problems.error("keyframe-mismatch", w, "no key frame of the channel starts there")
        return False
    if frame["time"] != entry["time"]:
        problems.warning("keyframe-time", w, f"time {entry['time']}, frame {frame['time']}")
    if frame["span"] is not None and frame["span"] != entry["span"]:
        problems.warning("keyframe-span", w, f"span {entry['span']}, frame {frame['span']}")
    return True


def _check_head_times(head, walkers, problems, where):
    """A writer records the times of the video frames of the blocks it wrote."""
    if head["status"] != STATUS_CLOSED:
        return
    times = [f["time"] for w in walkers.values() for f in w.frames if f["type"] == 0]
    if times and (head["start_time"] > min(times) or head["end_time"] < max(times)):
        problems.warning("block-head-times", where,
                         f"head [{head['start_time']}, {head['end_time']}], video frames "
                         f"[{min(times)}, {max(times)}]")
