// The store client: the area arithmetic, and discovery, record logs and
// playback on real card images (made by the card builder) that the drive
// table shows as drive E. Every image must come out unchanged.
#include <gtest/gtest.h>

#include "tests/player/Common/sdcard/sdcardtest.h"
#include "tests/support/guidtext.h"

#include <cstring>

namespace {

using sdcardtest::SdcardCard;

// Checks the area arithmetic on bare numbers, then drives the client singleton over card images
// built by the fixture. The image tests share one path: show the image as a drive, take its
// fingerprint, call Initial and Start, open the card, query it, call Quit and compare the
// fingerprint again. Expected GUIDs and times come from the manifest the builder writes beside
// each image, so the client is held against the builder's account. Since one client object serves
// every row and test, each session has to end with Quit before the drive table shows another
// image.
constexpr int64_t kMiB = 1024 * 1024;

// Fields not set here stay zero. The ratio is a percentage squeezed into one byte: 101 survives
// the cast and can serve as a bad value, but 256 would wrap to 0.
SDHeadMark markWith(int64_t beginReserve, int ratio) {
    SDHeadMark m{};
    std::memcpy(m.magic, "KYRH", 4);
    std::memcpy(m.endMagic, "EKYR", 4);
    m.beginReserveSpace = beginReserve;
    m.picRecOccupySDRation = static_cast<uint8_t>(ratio);
    return m;
}

TEST(SdcardAreas, ArithmeticTable) {
    // With this mark P is the 16 MiB reserve plus the 4 MiB passed as second argument, 20971520;
    // without a mark it is 15 MiB plus 4 MiB, 19922944. With the mark Q and Z add up to the
    // partition less the reserve and 1 MiB more: 15931539456 - 17825792 = 15913713664. Subtracting
    // 16 MiB lowers that sum by exactly 16 MiB and leaves P where it was, and a negative subtract
    // counts as 0.
    const SDHeadMark mark = markWith(16 * kMiB, 20);
    struct Row {
        const char* name;
        const SDHeadMark* mark;
        int64_t subtract;
        int64_t P, Q, Z;
    } rows[] = {
        {"older layout", nullptr, 0, 19922944, 1593153536, 14321608704},
        {"head mark", &mark, 0, 20971520, 3186298880, 12727414784},
        {"head mark, 16 MiB less", &mark, 16 * kMiB, 20971520, 3182940160, 12713996288},
        {"negative subtract", &mark, -5, 20971520, 3186298880, 12727414784},
    };
    for (const Row& r : rows) {
        CardAreas a;
        ASSERT_TRUE(ComputeCardAreas(15931539456, 4 * kMiB, r.mark, r.subtract, &a)) << r.name;
        EXPECT_EQ(a.pictureStart, r.P) << r.name;
        EXPECT_EQ(a.pictureSize, r.Q) << r.name;
        EXPECT_EQ(a.recordSize, r.Z) << r.name;
    }
    // Marks that cannot describe areas inside the partition.
    const SDHeadMark bad[] = {markWith(-1, 20), markWith(15931539456, 20), markWith(16 * kMiB, 101),
                              markWith(15931539456 - kMiB, 0)};
    // The marks fail for different reasons: a negative reserve, a reserve as long as the
    // partition, and a share above 100 percent. The last one has a reserve inside the partition,
    // but the areas also give up 1 MiB beyond the reserve, so nothing remains to divide.
    for (const SDHeadMark& m : bad) {
        CardAreas a;
        EXPECT_FALSE(ComputeCardAreas(15931539456, 4 * kMiB, &m, 0, &a))
            << m.beginReserveSpace << " " << int(m.picRecOccupySDRation);
    }
}

TEST(SdcardAreas, AcceptedGuidsWrapTheLastByte) {
    GUID g{};
    g.Data4[7] = 0xFA;
    std::vector<uint8_t> last;
    // The five accepted GUIDs add 0, 1, 3, 6 and 10 to the last byte, modulo 256. From 0xFA,
    // adding 6 gives 0x100, kept as 0x00, and adding 10 gives 0x04. The order matters too, as the
    // vectors are compared element by element.
    for (const GUID& x : AcceptedGuids(g)) last.push_back(x.Data4[7]);
    EXPECT_EQ(last, (std::vector<uint8_t>{0xFA, 0xFB, 0xFD, 0x00, 0x04}));
}

// Discovery over cards of several layouts: what is found, what the library
// gets registered, and the image unchanged.
TEST_F(SdcardCard, DiscoveryTable) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        bool found;
        int version;
        const char* patch = "";   // a change made to the built image
        bool records = true;      // found with its record area (else its pictures alone)
    } rows[] = {
        {"mark at start", {"--mark", "start"}, true, 1, ""},
        {"mark in the last sector", {"--mark", "last"}, true, 0, ""},
        {"store made for 16 MiB less", {"--subtract", "16M"}, true, 1, ""},
        {"older layout (block-file magic)", {"--mark", "none"}, true, 0, ""},
        // A negative start counts as 0, so the block-file magic is looked
        // for 15 MiB into the volume, not past its end.
        {"older layout, start sector with the top bit set", {"--mark", "none"}, true, 0, "topbit"},
        {"store made for 32 MiB less", {"--subtract", "32M"}, false, 0, ""},
        // No record area to show, but the pictures are.
        {"record area never formatted", {"--no-format"}, true, 1, "", false},
        {"no mark, no block-file magic", {"--mark", "none"}, false, 0, "nomagic"},
        {"picture share above 100", {}, false, 0, "ratio"},
        {"begin reserve negative", {}, false, 0, "reserve"},
    };
    std::vector<std::pair<std::string, std::vector<std::string>>> cards;
    // The names are numbered in row order, so cards[row] and rows[row] belong together in the loop
    // below.
    for (const Row& r : rows) cards.emplace_back("card" + std::to_string(cards.size()) + ".img", r.args);
    ASSERT_TRUE(buildAll(cards));
    card = CSdcard::GetInstance();
    for (size_t row = 0; row < std::size(rows); ++row) {
        const Row& r = rows[row];
        SCOPED_TRACE(r.name);
        const std::string name = cards[row].first;
        const std::string image = dir.file(name);
        if (*r.patch) {
            int code = -1;
            // The patches are placed by offsets from the manifest. nomagic clears four bytes 15
            // MiB into the partition, ratio writes 150 at byte 88 of the mark, reserve writes
            // -4096 as a signed 64-bit value at byte 72, and topbit writes 0x80000008 at byte
            // 0x1C6 of the partition, which is negative when read as a signed 32-bit number.
            testsupport::RunPythonProgram(
                "import json,sys\nm=json.load(open(sys.argv[2]))['card']\nf=open(sys.argv[1],'r+b')\n"
                "what=sys.argv[3]\n"
                "if what=='nomagic':\n f.seek(m['partition_start']+15*1024*1024);f.write(b'\\0'*4)\n"
                "elif what=='ratio':\n f.seek(m['mark_offset']+88);f.write(bytes([150]))\n"
                "elif what=='topbit':\n f.seek(m['partition_start']+0x1C6);f.write((0x80000008).to_bytes(4,'little'))\n"
                "else:\n f.seek(m['mark_offset']+72);f.write((-4096).to_bytes(8,'little',signed=True))\n",
                {image, dir.file(name + ".json"), r.patch}, &code);
            ASSERT_EQ(code, 0);
        }
        // The patch has to come before this call, which makes the image read-only.
        showAsE(image, true);
        // Taken after the patch, so that only changes made during the client's session can alter
        // it.
        const uint64_t before = testsupport::ImageFingerprint(image);
        card->Initial();
        card->Start();
        // The check must succeed on each card that should be found; for the other rows its result
        // is left open and only OpenSdCard decides.
        EXPECT_TRUE(card->CheckSdCardV1("\\\\.\\E:", nullptr, nullptr, nullptr, nullptr, nullptr) || !r.found);
        EXPECT_EQ(card->OpenSdCard("\\\\.\\E:"), r.found);
        if (r.found) {
            EXPECT_EQ(card->RecordVersion(), r.version);
            // The order fixes the indexes used below: want[0] is the data GUID, want[1] the record
            // path GUID, and want[2] to want[6] the accepted GUIDs.
            std::vector<std::string> keys{"card.data_guid", "path_guid"};
            for (int i = 0; i < 5; ++i) keys.push_back("card.accepted_guids." + std::to_string(i));
            const std::vector<std::string> want = getAll(name, keys);
            EXPECT_EQ(testsupport::GuidText(card->DataGuid()), want[0]);
            EXPECT_EQ(testsupport::GuidText(card->RecordPathGuid()),
                      r.records ? want[1] : testsupport::GuidText(GUID{}));
            // The picture path is registered even for the card whose record area was never
            // formatted, where the record path GUID is all zero.
            EXPECT_NE(testsupport::GuidText(card->PicturePathGuid()), testsupport::GuidText(GUID{}));
            std::vector<GUID> accepted = card->AcceptedGuidList();
            ASSERT_EQ(accepted.size(), 5u);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(testsupport::GuidText(accepted[i]), want[2 + i]);
        } else {
            // A refused card must leave nothing behind. The row before may have filled the same
            // client object, so this also shows that no old GUIDs linger.
            EXPECT_TRUE(card->AcceptedGuidList().empty());
            GUID zero{};
            GUID recPath = card->RecordPathGuid();
            EXPECT_EQ(std::memcmp(&zero, &recPath, sizeof zero), 0);
        }
        card->Quit();
        EXPECT_TRUE(card->AcceptedGuidList().empty());
        EXPECT_EQ(testsupport::ImageFingerprint(image), before);
        chmod(image.c_str(), 0644);
        std::remove(image.c_str());
    }
}

// One area's head damaged as cards meet it (a run of bytes, a sector, a
// page) on a card with recordings and pictures: the card is still taken,
// and the other area's recordings or pictures are listed; only with both
// areas damaged is there no card. The image never changes.
TEST_F(SdcardCard, OneDamagedAreaHidesNothingOfTheOther) {
    // One undamaged card serves all rows; each row damages a copy of its own, so no damage carries
    // over to the next.
    const std::string built = build("card.img", {"--channel", "codec=H264,seconds=1,size=160x120", "--pictures", "3",
                                                 "--start", "2024-03-01T10:00:00"});
    const std::vector<std::string> want =
        getAll("card.img", {"card.data_guid", "path_guid", "recording.record_log.0.start"});
    const uint32_t start = static_cast<uint32_t>(std::stoul(want[2]));
    struct Row {
        const char* name;
        const char* damage;   // what the program below does to a copy
        bool records, pictures;
    } rows[] = {
        {"picture head: first 8 bytes zeroed", "picture-first-bytes", true, true},
        {"picture head: a run of zeros inside it", "picture-zero-run", true, true},
        {"picture head: a sector of garbage", "picture-garbage-sector", true, true},
        {"picture head: its whole 4 KiB zeroed", "picture-4k-zeroed", true, true},
        // Nothing of the picture file left: the store refuses it, the
        // recordings are still shown.
        {"picture area: its first MiB zeroed", "picture-mib-zeroed", true, false},
        {"record area: both disk-head copies zeroed", "record-heads-zeroed", false, true},
        {"both areas damaged", "both", false, false},
    };
    // The record area has a head copy in its first and in its last 4 KiB, so both are cleared to
    // make it unreadable. Clearing the first 8 picture bytes is survivable alone, but "both"
    // combines it with the lost record heads and then neither area may show. The garbage comes
    // from a fixed seed and is the same on each run.
    const char* damage =
        "import json,sys,random\n"
        "c=json.load(open(sys.argv[2]))['card']\nwhat=sys.argv[3]\n"
        "pic=c['picture_offset'];rec=c['record_offset'];size=c['record_size']\n"
        "f=open(sys.argv[1],'r+b')\n"
        "def put(pos,data):\n f.seek(pos);f.write(data)\n"
        "if what=='picture-first-bytes' or what=='both':\n put(pic,bytes(8))\n"
        "if what=='picture-zero-run':\n put(pic+12,bytes(20))\n"
        "if what=='picture-garbage-sector':\n put(pic,random.Random(7).randbytes(512))\n"
        "if what=='picture-4k-zeroed':\n put(pic,bytes(4096))\n"
        "if what=='picture-mib-zeroed':\n put(pic,bytes(1<<20))\n"
        "if what=='record-heads-zeroed' or what=='both':\n put(rec,bytes(4096));put(rec+size-4096,bytes(4096))\n"
        // Closed here: the oracles' Python lives on between programs.
        "f.close()\n";
    const std::string zero = testsupport::GuidText(GUID{});
    card = CSdcard::GetInstance();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string image = dir.file("damaged.img");
        ASSERT_TRUE(testsupport::CopyImage(built, image));
        int code = -1;
        testsupport::RunPythonProgram(damage, {image, dir.file("card.img.json"), r.damage}, &code);
        ASSERT_EQ(code, 0);
        showAsE(image, true);
        const uint64_t before = testsupport::ImageFingerprint(image);
        card->Initial();
        card->Start();
        // Either area is enough for the card to open. The comparison is an ASSERT because the
        // queries below mean little if the card's state is not the expected one.
        ASSERT_EQ(card->OpenSdCard("\\\\.\\E:"), r.records || r.pictures);
        if (r.records || r.pictures) {
            EXPECT_EQ(testsupport::GuidText(card->DataGuid()), want[0]);
            EXPECT_EQ(card->AcceptedGuidList().size(), 5u);
        }
        // An all-zero GUID stands for an area that was not registered, so these two checks tell
        // which areas the client took.
        EXPECT_EQ(testsupport::GuidText(card->RecordPathGuid()), r.records ? want[1] : zero);
        EXPECT_EQ(testsupport::GuidText(card->PicturePathGuid()) != zero, r.pictures);

        // The day lists and what a day's search lists.
        std::string days;
        // An area counts as listed only if the call succeeds and the text holds an item; a day
        // list without items is treated like a failed call.
        EXPECT_EQ(card->SearchRecordDate(days) && days.find("<item>") != std::string::npos, r.records) << days;
        char* pictureDays = nullptr;
        const bool gotPictureDays = card->SearchPRECDate(&pictureDays);
        EXPECT_EQ(gotPictureDays && std::strstr(pictureDays, "<item>") != nullptr, r.pictures)
            << (pictureDays ? pictureDays : "");
        // The caller owns the text. The pointer starts as null, so deleting it is also fine when
        // the search set nothing.
        delete[] pictureDays;
        std::vector<RecordLogEntry> logs;
        EXPECT_EQ(card->GetDateRecordInfo(start - 3600, start + 3600, 0xFFFFFFFF, logs), r.records ? 1 : 0);
        // The search returns the number of pictures, 3 as given to the builder, and keeps the
        // entries in the client, where GetPicList picks them up for the loop below.
        EXPECT_EQ(card->SearchPictureLog(start - 3600, start + 3600, 0x7FFF), r.pictures ? 3 : 0);
        for (const PictureLogEntry& p : card->GetPicList()) {
            BYTE* data = nullptr;
            int length = 0;
            ASSERT_TRUE(card->GetPicture(p.pictureTime, &data, &length));
            // rfind with position 0 can match only at the very start, so this tests that the
            // picture's bytes begin with the builder's text.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length).rfind("picture ", 0), 0u);
            delete[] data;
        }
        card->Quit();
        EXPECT_EQ(testsupport::ImageFingerprint(image), before);
        // The next row copies to this same path and then damages the file in place, so write
        // permission is restored first.
        chmod(image.c_str(), 0644);
    }
}

// A recorded card: the record log and every played-back frame as the
// builder stored them.
TEST_F(SdcardCard, RecordLogAndPlayback) {
    std::string image = build("rec.img", {"--channel", "codec=H264,seconds=2,size=160x120", "--start",
                                          "2024-03-01T10:00:00"});
    ASSERT_TRUE(openAsE(image));
    int64_t partitionLength = 0;
    ASSERT_TRUE(card->GetPartitionLength(&partitionLength));
    EXPECT_EQ(std::to_string(partitionLength), get("rec.img", "card.partition_len"));
    std::string days;
    ASSERT_TRUE(card->SearchRecordDate(days));
    EXPECT_NE(days.find("2024"), std::string::npos) << days;

    const uint32_t start = static_cast<uint32_t>(std::stoul(get("rec.img", "recording.record_log.0.start")));
    const uint32_t end = static_cast<uint32_t>(std::stoul(get("rec.img", "recording.record_log.0.end")));
    std::vector<RecordLogEntry> logs;
    // The span is widened by an hour on both sides, and still exactly one record may come back,
    // with the start and end the manifest gives.
    ASSERT_EQ(card->GetDateRecordInfo(start - 3600, end + 3600, 0xFFFFFFFF, logs), 1);
    EXPECT_EQ(logs[0].dwStartTime, start);
    EXPECT_EQ(logs[0].dwEndTime, end);

    int task = 0;
    // The span runs one second past the logged end, so frames within that last second fall inside
    // it.
    ASSERT_TRUE(card->CreatePlayback(&task, start, end + 1));
    std::ofstream out(dir.file("payloads.bin"), std::ios::binary);
    PlaybackFrame f{};
    int frames = 0;
    // Any result other than 0 ends the loop, whether playback finished or failed. A playback that
    // stops early is caught later, when the digests of the missing frames are not found.
    while (card->GetPlaybackFrame(task, &f) == 0) {
        // Guards the subtraction below: a length of 43 would give -1, which becomes 4294967295 as
        // an unsigned count.
        ASSERT_GE(f.length, 44);
        uint32_t n = static_cast<uint32_t>(f.length - 44);
        // The 44 bytes before the payload are dropped and the payload is stored behind its own
        // length. A frame of 1044 bytes adds 4 + 1000 bytes to the file, which lets the Python
        // program split it again.
        out.write(reinterpret_cast<const char*>(&n), 4);
        out.write(reinterpret_cast<const char*>(f.data + 44), n);
        ++frames;
    }
    // Closing flushes the buffered bytes; the Python program further down reads this file by name.
    out.close();
    card->DestroyTask(task);
    uint64_t total = 0, free = 0;
    EXPECT_TRUE(card->GetSpace(&total, &free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    card->Quit();
    EXPECT_GT(frames, 0);

    // The registration by physical drive finds the same volume and store.
    char volume[8] = {};
    // The name written is six characters and a terminator, seven bytes, which fits the eight-byte
    // buffer. An unlisted drive number must give false.
    ASSERT_TRUE(GetDevPath("\\\\.\\PhysicalDrive1", volume));
    EXPECT_STREQ(volume, "\\\\.\\E:");
    EXPECT_FALSE(GetDevPath("\\\\.\\PhysicalDrive7", volume));
    card->Initial();
    card->Start();
    // OpenSdCard is not called in this second session, so the accepted GUIDs can only come from
    // this registration.
    EXPECT_TRUE(card->GetGUIDs("\\\\.\\PhysicalDrive1", false));
    EXPECT_EQ(card->AcceptedGuidList().size(), 5u);
    card->Quit();
    // Video payloads against the builder's digests, in order.
    std::string verdict = testsupport::RunPythonProgram(
        "import json,sys,hashlib\nm=json.load(open(sys.argv[1]))\n"
        "want=[f['sha256'] for ch in m['recording']['channels'].values() for f in ch['frames']]\n"
        "got=[];b=open(sys.argv[2],'rb').read();i=0\n"
        "while i<len(b):\n n=int.from_bytes(b[i:i+4],'little');got.append(hashlib.sha256(b[i+4:i+4+n]).hexdigest());i+=4+n\n"
        "missing=[w for w in want if w not in got]\n"
        "print('ok' if not missing and len(got)>=len(want) else 'missing %d of %d, got %d'%(len(missing),len(want),len(got)))",
        {dir.file("rec.img.json"), dir.file("payloads.bin")});
    // The verdict is ok when each digest in the manifest occurs among the played frames and at
    // least as many frames were played as stored; additional frames do not fail it.
    EXPECT_EQ(testsupport::Lines(verdict)[0], "ok");
    EXPECT_EQ(testsupport::ImageFingerprint(image), fingerprint);
}

// Two channels recording the same stretch give two records, each naming
// its own channel (which is what playing it asks for), not one.
TEST_F(SdcardCard, ChannelsRecordingTheSameStretchAreListedEach) {
    std::string image = build("two.img", {"--channel", "codec=H264,seconds=1,size=160x120", "--channel",
                                          "codec=H264,seconds=1,size=160x120", "--start", "2024-03-01T10:00:00"});
    ASSERT_TRUE(openAsE(image));
    const uint32_t start = static_cast<uint32_t>(std::stoul(get("two.img", "recording.record_log.0.start")));
    // Makes sure the card really holds the case under test: both channels' records start in the
    // same second.
    ASSERT_EQ(get("two.img", "recording.record_log.1.start"), std::to_string(start));
    std::vector<RecordLogEntry> logs;
    ASSERT_EQ(card->GetDateRecordInfo(start - 60, start + 60, 0xFFFFFFFF, logs), 2);
    EXPECT_EQ(logs[0].dwStartTime, logs[1].dwStartTime);
    // The times are equal, so the channel GUID is what tells the two entries apart.
    EXPECT_NE(std::memcmp(&logs[0].ChannelGUID, &logs[1].ChannelGUID, sizeof(GUID)), 0);
    card->Quit();
    EXPECT_EQ(testsupport::ImageFingerprint(image), fingerprint);
}

// After Quit no path stays registered: a copy of the image under another
// letter is found again and read from the copy, and the original can go.
TEST_F(SdcardCard, QuitThenCopyUnderAnotherLetter) {
    std::string image = build("a.img", {"--channel", "codec=H264,seconds=1,size=160x120", "--start",
                                        "2024-03-01T10:00:00"});
    const uint32_t start = static_cast<uint32_t>(std::stoul(get("a.img", "recording.record_log.0.start")));
    showAsE(image);
    card = CSdcard::GetInstance();
    card->Initial();
    card->Start();
    ASSERT_TRUE(card->OpenSdCard("\\\\.\\E:"));
    card->Quit();
    const std::string copy = dir.file("b.img");
    ASSERT_TRUE(testsupport::CopyImage(image, copy));
    // With the original gone, a path still registered from the first session would name a missing
    // file, so what is found below has to come from the copy.
    std::remove(image.c_str());
    // VELARO_DRIVES still names this file from showAsE, so rewriting it is enough to replace drive
    // E with F. The temporary stream closes at the end of the statement, and the table is complete
    // before the client starts again.
    std::ofstream(dir.file("drives")) << "F image " << copy << "\n";
    const uint64_t before = testsupport::ImageFingerprint(copy);
    card->Initial();
    card->Start();
    ASSERT_TRUE(card->OpenSdCard("\\\\.\\F:"));
    EXPECT_EQ(card->CardPath(), "\\\\.\\F:");
    std::vector<RecordLogEntry> logs;
    EXPECT_EQ(card->GetDateRecordInfo(start - 60, start + 60, 0xFFFFFFFF, logs), 1);
    card->Quit();
    EXPECT_EQ(testsupport::ImageFingerprint(copy), before);
}

}  // namespace
