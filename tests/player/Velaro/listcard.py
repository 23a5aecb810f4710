"""A store card for the main window's list tests, written by the card
builder's library:

- recordings of one second (one record() per day and event type): on
  2024-03-01 at 08:00 (type 1), 09:00 (type 0x400), 10:00 (type 4) and
  23:59:59 (type 8), on 2024-03-02 at 12:00 (type 2), and on 2024-07-01 at
  22:30 UTC (type 4), which is 00:30 of 2 July in Berlin's summer time;
- pictures at 07:59, 08:30 and 17:10 on 2024-03-01 and 2024-03-02 (types 3,
  4, 5 in turn);
- vehicle snapshots on 2024-03-01 from 12:00, one per list code, with the
  plates XAB12, A1B2, a non-ASCII plate and one of 32 bytes.

    listcard.py IMAGE     prints the manifest (JSON)
All times UTC."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import datetime  # noqa: E402

from cardbuild import (ChannelPlan, VehiclePlan, add_vehicles, build_card,  # noqa: E402
                       filetime_from_unix, record)
from picturefile import build_picture_file  # noqa: E402
from sparseimage import SparseImage  # noqa: E402

MiB = 1 << 20


def utc(text):
    return int(datetime.datetime.fromisoformat(text).replace(tzinfo=datetime.timezone.utc).timestamp())


RECORDINGS = [("2024-03-01T08:00:00", 1), ("2024-03-01T09:00:00", 0x400), ("2024-03-01T10:00:00", 4),
              ("2024-03-01T23:59:59", 8), ("2024-03-02T12:00:00", 2), ("2024-07-01T22:30:00", 4)]
PICTURES = [(day + "T" + clock, 3 + k % 3) for day in ("2024-03-01", "2024-03-02")
            for k, clock in enumerate(("07:59:00", "08:30:00", "17:10:00"))]
PLATES = [(0, "XAB12"), (1, "A1B2"), (2, "\u4eacA12345"), (3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345")]


def main(path):
    size = 2048 * MiB
    with SparseImage(path, size, create=True) as image:
        card = build_card(image, size)
        made = []
        for start, record_type in RECORDINGS:
            plan = ChannelPlan(codec="H264", seconds=1, fps=5, gop=5, audio=False, channel=card.data_guid)
            part = record(card.record_area, [plan], utc(start), record_type=record_type)
            made.append({"start": utc(start), "type": record_type,
                         "logs": [(i["start"], i["end"]) for i in part["record_log"]]})
        pictures = [{"filetime": filetime_from_unix(utc(t)), "type": kind, "data": b"picture " + t.encode()}
                    for t, kind in PICTURES]
        build_picture_file(image, card.picture_offset, card.areas.picture_size, pictures)
        vehicles = add_vehicles(card.record_area,
                                [VehiclePlan(after=k, id=k + 1, list=code, plate=plate)
                                 for k, (code, plate) in enumerate(PLATES)],
                                utc("2024-03-01T12:00:00"))
        print(json.dumps({"recordings": made, "pictures": PICTURES, "vehicles": vehicles["vehicles"]}))


if __name__ == "__main__":
    main(sys.argv[1])
