// A stand-in for both outside integrity libraries, for the tests only: it offers the exports and
// the signature object's operations, logs every call into "<its own file>.log" (one line per call,
// tab-separated fields) and keeps a SHA-1 and a sector count per layer of the sectors it is given.
// A control file "<its own file>.fail" makes calls fail: each line names a call ("slot22",
// "Initialize", ...), optionally followed by the number of the call of that name that fails
// (counted from 1); without a number every call of that name fails. The variants of the build
// lack one export each.
#include "Planners/IntegrityPlugins.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#define QS_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::int32_t kRefused = 5;

// FIPS 180-1, enough for the log's digests.
class Sha1
{
public:
    void Add(const std::uint8_t* data, std::size_t length)
    {
        total += length;
        while (length > 0) {
            const std::size_t take = std::min(length, sizeof block - used);
            std::memcpy(block + used, data, take);
            used += take;
            data += take;
            length -= take;
            if (used == sizeof block) {
                Compress();
                used = 0;
            }
        }
    }
    std::string Hex() const
    {
        Sha1 copy = *this;
        const std::uint64_t bits = total * 8;
        const std::uint8_t pad = 0x80;
        copy.AddPadding(&pad, 1);
        const std::uint8_t zero = 0;
        while (copy.used != 56)
            copy.AddPadding(&zero, 1);
        std::uint8_t length[8];
        for (int i = 0; i < 8; ++i)
            length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        copy.AddPadding(length, 8);
        char text[41];
        for (int i = 0; i < 5; ++i)
            std::snprintf(text + 8 * i, 9, "%08x", static_cast<unsigned>(copy.h[i]));
        return text;
    }

private:
    void AddPadding(const std::uint8_t* data, std::size_t length)
    {
        const std::uint64_t keep = total;
        Add(data, length);
        total = keep;
    }
    static std::uint32_t Rotate(std::uint32_t value, int by) { return (value << by) | (value >> (32 - by)); }
    void Compress()
    {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
                   std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
        for (int i = 16; i < 80; ++i)
            w[i] = Rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t t = Rotate(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = Rotate(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }

    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::uint8_t block[64] = {};
    std::size_t used = 0;
    std::uint64_t total = 0;
};

struct LayerDigest
{
    Sha1 sha;
    std::uint64_t sectors = 0;
};

std::string OwnPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnPath), &info) == 0 || info.dli_fname == nullptr)
        return "testintegrity";
    return info.dli_fname;
}

std::map<std::string, int>& CallCounts()
{
    static std::map<std::string, int> counts;
    return counts;
}

// Counts the call and tells whether the control file makes it fail.
bool Fails(const std::string& call)
{
    const int number = ++CallCounts()[call];
    std::ifstream control(OwnPath() + ".fail");
    std::string line;
    while (std::getline(control, line)) {
        std::istringstream fields(line);
        std::string name;
        int which = 0;
        fields >> name;
        if (name != call)
            continue;
        if (!(fields >> which) || which == number)
            return true;
    }
    return false;
}

class Line
{
public:
    explicit Line(const char* call) : text(call) {}
    template <typename Value> Line& Field(const char* key, const Value& value)
    {
        std::ostringstream out;
        out << value;
        text += '\t';
        text += key;
        text += '=';
        text += out.str();
        return *this;
    }
    ~Line()
    {
        if (FILE* log = std::fopen((OwnPath() + ".log").c_str(), "a")) {
            std::fprintf(log, "%s\n", text.c_str());
            std::fclose(log);
        }
    }

private:
    std::string text;
};

std::string Hex(const void* data, std::size_t length)
{
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<const std::uint8_t*>(data)[i]);
        text += pair;
    }
    return text;
}

const char* Text(const char* value)
{
    return value != nullptr ? value : "(null)";
}

// ---- The signature object ----

struct TestSignature
{
    QsSignatureObject base;
    std::uint32_t layer = 0;
    std::map<std::uint32_t, LayerDigest> layers;
};

TestSignature& Own(QsSignatureObject* object)
{
    return *reinterpret_cast<TestSignature*>(object);
}

std::int32_t SigInitialize(QsSignatureObject*, const QsSignatureParameters* parameters)
{
    Line line("slot1");
    line.Field("record", parameters != nullptr ? Hex(parameters, sizeof *parameters) : std::string("(null)"));
    return Fails("slot1") ? kRefused : 0;
}

std::int32_t SigAccumulate(QsSignatureObject* object, const void* sectors, std::uint32_t count, std::uint32_t physical)
{
    Line("slot5").Field("count", count).Field("physical", physical);
    if (Fails("slot5"))
        return kRefused;
    LayerDigest& digest = Own(object).layers[Own(object).layer];
    digest.sha.Add(static_cast<const std::uint8_t*>(sectors), std::size_t{count} * 2048);
    digest.sectors += count;
    return 0;
}

std::int32_t SigSave(QsSignatureObject* object, const char* path, std::uint32_t reserved, std::uint32_t flags)
{
    Line("slot8").Field("path", Text(path)).Field("reserved", reserved).Field("flags", flags);
    if (Fails("slot8"))
        return kRefused;
    std::ofstream file(Text(path), std::ios::binary | std::ios::trunc);
    for (const auto& [layer, digest] : Own(object).layers) {
        Line("layer").Field("layer", layer).Field("sectors", digest.sectors).Field("sha1", digest.sha.Hex());
        file << "layer " << layer << " sectors " << digest.sectors << " sha1 " << digest.sha.Hex() << "\n";
    }
    return file ? 0 : kRefused;
}

std::int32_t SigSetLayer(QsSignatureObject* object, std::uint32_t layer)
{
    Line("slot12").Field("layer", layer);
    if (Fails("slot12"))
        return kRefused;
    Own(object).layer = layer;
    return 0;
}

std::int32_t SigRegisterFile(QsSignatureObject*, const char* path, std::uint32_t count, const QsSignatureExtent* extents)
{
    std::string list;
    for (std::uint32_t i = 0; extents != nullptr && i < count; ++i) {
        if (i != 0)
            list += ',';
        list += std::to_string(extents[i].firstSector) + ":" + std::to_string(extents[i].lengthBytes);
    }
    Line("slot22").Field("path", Text(path)).Field("count", count).Field("extents", list);
    return Fails("slot22") ? kRefused : 0;
}

template <typename Function> QsSignatureOperation AsSlot(Function function)
{
    return reinterpret_cast<QsSignatureOperation>(function);
}

const QsSignatureOperation* Operations()
{
    static QsSignatureOperation table[QS_SIG_SLOT_COUNT] = {};
    table[QS_SIG_SLOT_INITIALIZE] = AsSlot(&SigInitialize);
    table[QS_SIG_SLOT_ACCUMULATE] = AsSlot(&SigAccumulate);
    table[QS_SIG_SLOT_SAVE] = AsSlot(&SigSave);
    table[QS_SIG_SLOT_SET_LAYER] = AsSlot(&SigSetLayer);
    table[QS_SIG_SLOT_REGISTER_FILE] = AsSlot(&SigRegisterFile);
    return table;
}

// ---- Disc tags ----

struct DiscTagState
{
    bool inLayer = false;
    LayerDigest layer;
};

DiscTagState& Tags()
{
    static DiscTagState state;
    return state;
}

bool IsFolder(const char* path)
{
    DIR* folder = path != nullptr ? opendir(path) : nullptr;
    if (folder == nullptr)
        return false;
    closedir(folder);
    return true;
}

} // namespace

QS_PLUGIN_EXPORT std::int32_t fnServerAllocSig(void* module, QsSignatureObject** object)
{
    Line("fnServerAllocSig").Field("module", module != nullptr ? "set" : "null");
    if (object == nullptr || Fails("fnServerAllocSig"))
        return kRefused;
    auto* made = new TestSignature;
    made->base.operations = Operations();
    *object = &made->base;
    return 0;
}

QS_PLUGIN_EXPORT void fnServerRelSig(QsSignatureObject** object)
{
    Line("fnServerRelSig").Field("object", object != nullptr && *object != nullptr ? "set" : "null");
    if (object != nullptr) {
        delete reinterpret_cast<TestSignature*>(*object);
        *object = nullptr;
    }
}

QS_PLUGIN_EXPORT std::int32_t fnSetDbgFile(const char* path)
{
    Line("fnSetDbgFile").Field("path", Text(path));
    return 0;
}

QS_PLUGIN_EXPORT std::int32_t Initialize(const char* folder, std::uint32_t layers, std::uint32_t* discType,
                                         std::uint32_t* formatCode)
{
    Line("Initialize")
        .Field("folder", Text(folder))
        .Field("exists", IsFolder(folder) ? 1 : 0)
        .Field("layers", layers)
        .Field("discType", discType != nullptr ? std::to_string(*discType) : "(null)")
        .Field("format", formatCode != nullptr ? std::to_string(*formatCode) : "(null)");
    return Fails("Initialize") ? kRefused : 0;
}

QS_PLUGIN_EXPORT std::int32_t WriteDiscTagInControlData(const char* path0, const char* path1)
{
    Line("WriteDiscTagInControlData").Field("path0", Text(path0)).Field("path1", Text(path1));
    return Fails("WriteDiscTagInControlData") ? kRefused : 0;
}

QS_PLUGIN_EXPORT std::int32_t StartNewCrcLayer(std::uint32_t physical)
{
    Line("StartNewCrcLayer").Field("physical", physical);
    if (Fails("StartNewCrcLayer"))
        return kRefused;
    Tags().inLayer = true;
    Tags().layer = LayerDigest();
    return 0;
}

QS_PLUGIN_EXPORT std::int32_t AddDataToCrcPacket(const void* sectors, std::uint32_t count)
{
    Line("AddDataToCrcPacket").Field("count", count).Field("inLayer", Tags().inLayer ? 1 : 0);
    if (Fails("AddDataToCrcPacket"))
        return kRefused;
    Tags().layer.sha.Add(static_cast<const std::uint8_t*>(sectors), std::size_t{count} * 2048);
    Tags().layer.sectors += count;
    return 0;
}

QS_PLUGIN_EXPORT std::int32_t FinishCrcLayer(std::uint32_t layer)
{
    Line("FinishCrcLayer")
        .Field("layer", layer)
        .Field("sectors", Tags().layer.sectors)
        .Field("sha1", Tags().layer.sha.Hex());
    Tags().inLayer = false;
    return Fails("FinishCrcLayer") ? kRefused : 0;
}

QS_PLUGIN_EXPORT std::int32_t WriteMetadataFiles(const QsDiscTagMetadata* metadata)
{
    Line line("WriteMetadataFiles");
    if (metadata != nullptr) {
        static const char* const keys[6] = {"text1", "text2", "text3", "text4", "text5", "text6"};
        for (int i = 0; i < 6; ++i)
            line.Field(keys[i], Text(metadata->texts[i]));
        line.Field("date", Text(metadata->date));
    }
    return Fails("WriteMetadataFiles") ? kRefused : 0;
}
