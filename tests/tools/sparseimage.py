"""Sparse card-image files.

A new image is made with `truncate`, so it is one big hole that reads as
zeros and costs no disk space. `SparseImage.write` leaves out the all-zero
pages of what it writes as long as they fall on pages that were never
written, so formatting a 32 GiB region stores only its few non-zero sectors.
Pages that were written once are always written again, zeros included, so
that overwriting data with zeros works.
"""

import os

PAGE = 4096


class SparseImage:
    def __init__(self, path, size=None, create=False, readonly=False):
        """Open `path`; with `create` a new empty image of `size` bytes
        replaces whatever was there. With `size` and without `create` the
        file is grown (never shrunk) to that size. A `readonly` image is
        only read (the checker opens images so)."""
        self.path = str(path)
        self._size = None
        if readonly:
            self._file = open(self.path, "rb")
            self._clean = False
            self._written = set()
            # Nothing changes its size: asked once, not at every read.
            self._size = os.fstat(self._file.fileno()).st_size
            return
        if create:
            with open(self.path, "wb") as f:
                f.truncate(size or 0)
        elif size is not None and os.path.getsize(self.path) < size:
            with open(self.path, "r+b") as f:
                f.truncate(size)
        self._file = open(self.path, "r+b")
        # Pages holding data that this object wrote or that existed before
        # it was opened are not known; only a created image starts clean.
        self._clean = bool(create)
        self._written = set()

    def close(self):
        if self._file:
            self._file.close()
            self._file = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def size(self):
        if self._size is not None:
            return self._size
        return os.fstat(self._file.fileno()).st_size

    def truncate(self, size):
        """Cut or grow the image (used to make truncated images)."""
        self._file.truncate(size)

    def read(self, offset, length):
        """Up to `length` bytes; fewer at the end of the image."""
        length = min(length, self.size - offset)
        if offset < 0 or length <= 0:
            return b""
        return os.pread(self._file.fileno(), length, offset)

    def write(self, offset, data):
        """Write `data` at `offset`, leaving holes where nothing is needed."""
        data = bytes(data)
        if not data:
            return
        if not self._clean:
            self._pwrite(offset, data)
            return
        end = offset + len(data)
        pos = offset
        run = None  # start of a run of pages to write
        while pos < end:
            page = pos // PAGE
            stop = min(end, (page + 1) * PAGE)
            if page in self._written or any(data[pos - offset:stop - offset]):
                self._written.add(page)
                if run is None:
                    run = pos
            elif run is not None:
                self._pwrite(run, data[run - offset:pos - offset])
                run = None
            pos = stop
        if run is not None:
            self._pwrite(run, data[run - offset:])
        if end > self.size:
            self._file.truncate(end)

    def zero(self, offset, length, chunk=1 << 20):
        """Make a range read as zeros. On a created image only the pages
        written so far need it; elsewhere the whole range is written."""
        if self._clean:
            first, last = offset // PAGE, (offset + length - 1) // PAGE
            pages = sorted(p for p in self._written if first <= p <= last)
            for page in pages:
                start = max(offset, page * PAGE)
                stop = min(offset + length, (page + 1) * PAGE)
                self._pwrite(start, bytes(stop - start))
            if offset + length > self.size:
                self._file.truncate(offset + length)
            return
        pos = offset
        while pos < offset + length:
            n = min(chunk, offset + length - pos)
            self._pwrite(pos, bytes(n))
            pos += n

    def _pwrite(self, offset, data):
        os.pwrite(self._file.fileno(), data, offset)

    def allocated_bytes(self):
        """Bytes the file really occupies on disk."""
        return os.fstat(self._file.fileno()).st_blocks * 512
