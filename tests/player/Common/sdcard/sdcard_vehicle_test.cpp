// Vehicle snapshots through the store client, on a card whose vehicle
// snapshot file the card builder wrote: the day list, the vehicle search
// with its list and plate filters, and the images by key. The plates hold
// non-ASCII text and fill the result's 32 bytes; the image stays unchanged.
#include "tests/player/Common/sdcard/sdcardtest.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using sdcardtest::SdcardCard;

constexpr uint32_t T0 = 1709287200u;   // 2024-03-01 10:00:00 UTC

struct Vehicle {
    uint32_t after;     // seconds after T0
    uint32_t id;
    uint32_t code;      // list code on the card
    std::string plate;  // UTF-8
    int listType;       // as the caller sees it
    std::string kept;   // the plate the result holds (at most 31 bytes)

    uint64_t snapTime() const { return (uint64_t(T0) + after) * 1000000u + id; }
    std::string arg() const {
        return "after=" + std::to_string(after) + ",id=" + std::to_string(id) + ",list=" + std::to_string(code) +
               ",image=" + std::to_string(100 + id) + ",plate=" + plate;
    }
};

const std::string kHan = "\xE7\xB2\xA4";   // one three-byte character

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// In the order the card's keys come (by snap time).
const std::vector<Vehicle>& Vehicles() {
    static const std::vector<Vehicle> v{
        {5, 7, 2, kHan + "B12345", 1, kHan + "B12345"},
        {6, 8, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
        // 33 bytes: the result keeps ten whole characters, not 31 bytes.
        {7, 9, 1, times(kHan, 11), 0, times(kHan, 10)},
        {8, 11, 7, "X9", -1, "X9"},                 // a list code the card does not define
        {30 * 3600, 10, 3, "B12", 2, "B12"},        // the next day
    };
    return v;
}

class SdcardVehicles : public SdcardCard {
protected:
    void SetUp() override {
        SdcardCard::SetUp();
        std::vector<std::string> args{"--start", std::to_string(T0)};
        for (const Vehicle& v : Vehicles()) {
            args.push_back("--vehicle");
            args.push_back(v.arg());
        }
        image = build("v.img", args);
        ASSERT_TRUE(openAsE(image));
    }
    void TearDown() override {
        card->Quit();
        EXPECT_EQ(testsupport::ImageFingerprint(image), fingerprint);
        chmod(image.c_str(), 0644);
    }

    // The ids of the last search's results, in their order.
    std::vector<uint32_t> ids() {
        std::vector<uint32_t> out;
        for (const VehicleLogEntry& e : card->GetVehicleLogList()) out.push_back(e.snapId);
        return out;
    }

    std::string image;
};

// Every vehicle, last first, with its plate in the local code page cut on a
// character boundary and its list type as the caller's list index; the
// image of each by its key, one byte longer and zero at the end.
TEST_F(SdcardVehicles, SearchKeepsEveryVehicleWithItsPlateAndImage) {
    ASSERT_EQ(card->SearchSnapVehicleLog(0, 0x7FFFFFFF, 4, ""), 0);
    const std::list<VehicleLogEntry> found = card->GetVehicleLogList();
    ASSERT_EQ(found.size(), Vehicles().size());
    std::ofstream images(dir.file("images.bin"), std::ios::binary);
    auto want = Vehicles().rbegin();
    for (const VehicleLogEntry& e : found) {
        SCOPED_TRACE(want->id);
        EXPECT_EQ(e.snapTime, want->snapTime());
        EXPECT_EQ(e.snapId, want->id);
        EXPECT_EQ(std::string(e.plate), want->kept);
        EXPECT_EQ(e.plate[31], '\0');
        EXPECT_EQ(e.listType, static_cast<uint32_t>(want->listType));
        BYTE* data = nullptr;
        const int length = card->GetSnapVehicleByKey(&data, e.snapTime, e.snapId);
        ASSERT_EQ(length, static_cast<int>(100 + want->id));
        EXPECT_EQ(data[0], 0xFF);
        EXPECT_EQ(data[1], 0xD8);
        EXPECT_EQ(data[length - 2], 0xFF);
        EXPECT_EQ(data[length - 1], 0xD9);
        EXPECT_EQ(data[length], 0);
        images << want->id << " " << length << "\n";
        images.write(reinterpret_cast<char*>(data), length);
        delete[] data;
        // Not a face: the face store has no such key.
        data = nullptr;
        EXPECT_EQ(card->GetSnapFaceByKey(&data, e.snapTime, e.snapId), -1);
        EXPECT_EQ(data, nullptr);
        ++want;
    }
    images.close();
    // The images as the builder made them.
    const std::string verdict = testsupport::RunPythonProgram(
        "import sys,json,hashlib\nm=json.load(open(sys.argv[1]))\n"
        "want={v['id']:v['image_sha256'] for v in m['vehicles']['vehicles']}\n"
        "b=open(sys.argv[2],'rb').read();i=0;bad=[];seen=0\n"
        "while i<len(b):\n"
        " j=b.index(b'\\n',i);vid,n=map(int,b[i:j].split());i=j+1\n"
        " seen+=1\n"
        " if hashlib.sha256(b[i:i+n]).hexdigest()!=want.get(vid): bad.append(vid)\n"
        " i+=n\n"
        "print('ok' if not bad and seen==len(want) else 'bad %r of %d' % (bad, seen))",
        {dir.file("v.img.json"), dir.file("images.bin")});
    EXPECT_EQ(testsupport::Lines(verdict)[0], "ok");
    BYTE* data = nullptr;
    EXPECT_EQ(card->GetSnapVehicleByKey(&data, Vehicles()[0].snapTime(), 99), -1);
    EXPECT_EQ(data, nullptr);
}

// The list filter (4: any list) and the plate filter (a case-sensitive
// part of the whole plate, also of the part the result leaves out), and the
// span.
TEST_F(SdcardVehicles, FilterTable) {
    struct Row {
        uint32_t start, end;
        int list;
        const char* plate;
        std::vector<uint32_t> ids;
    } rows[] = {
        {0, 0x7FFFFFFF, 4, nullptr, {10, 11, 9, 8, 7}},
        {0, 0x7FFFFFFF, 0, "", {9}},
        {0, 0x7FFFFFFF, 1, "", {7}},
        {0, 0x7FFFFFFF, 2, "", {10}},
        {0, 0x7FFFFFFF, 3, "", {8}},
        {0, 0x7FFFFFFF, 4, "B1", {10, 7}},
        {0, 0x7FFFFFFF, 1, "B1", {7}},
        {0, 0x7FFFFFFF, 3, "B1", {}},
        {0, 0x7FFFFFFF, 4, "b1", {}},
        {0, 0x7FFFFFFF, 4, "Z012345", {8}},
        {0, 0x7FFFFFFF, 4, "\xE7\xB2\xA4\xE7\xB2\xA4", {9}},
        {0, 0x7FFFFFFF, 4, "\xE7\xB2\xA4" "B", {7}},
        {T0, T0 + 3600, 4, "", {11, 9, 8, 7}},
        {T0 + 6, T0 + 7, 4, "", {9, 8}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.start) + " " + std::to_string(r.list) + " " + (r.plate ? r.plate : "null"));
        EXPECT_EQ(card->SearchSnapVehicleLog(r.start, r.end, r.list, r.plate), 0);
        EXPECT_EQ(ids(), r.ids);
    }
    // No keys in the span: -1, and the results stay as they were.
    EXPECT_EQ(card->SearchSnapVehicleLog(1000, 2000, 4, ""), -1);
    EXPECT_EQ(ids(), rows[std::size(rows) - 1].ids);
}

// The day list: the library's day-list document, one item per key (last
// first, the local date), read by Python's XML parser; a span without keys
// gives no text and false.
TEST_F(SdcardVehicles, DayList) {
    ASSERT_EQ(card->SearchSnapVehicleLog(0, 0x7FFFFFFF, 4, ""), 0);
    char* text = nullptr;
    ASSERT_TRUE(card->SearchSnapVehicleDate(0, 0x7FFFFFFF, &text));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(card->GetVehicleLogList().empty());
    std::string times;
    for (auto v = Vehicles().rbegin(); v != Vehicles().rend(); ++v) times += std::to_string(v->snapTime()) + " ";
    const std::string verdict = testsupport::RunPythonProgram(
        "import sys,time,xml.etree.ElementTree as ET\n"
        "root=ET.fromstring(sys.argv[1].encode())\n"
        "want=[time.strftime('%Y-%m-%d',time.localtime(int(t)//1000000)) for t in sys.argv[2].split()]\n"
        "content=root.find('content')\n"
        "got=[i.text for i in content.findall('item')]\n"
        "ok=(root.tag=='response' and root.get('version')=='1.0' and root.find('status').text=='success'\n"
        "    and content.get('type')=='list' and got==want and len(list(root))==2)\n"
        "print('ok' if ok else 'got %r want %r' % (got, want))",
        {text, times});
    EXPECT_EQ(testsupport::Lines(verdict)[0], "ok") << text;
    delete[] text;

    text = nullptr;
    EXPECT_FALSE(card->SearchSnapVehicleDate(1000, 2000, &text));
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(card->SearchSnapFaceDate(0, 0x7FFFFFFF, &text));   // no faces on this card
    EXPECT_EQ(text, nullptr);
}

}  // namespace
