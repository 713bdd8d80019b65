// The texture page chunk (TXTR): a count, the offsets of the 28-byte entries
// {flags, mip count, data length, width, height, group page index, data
// offset} and, after the entries, each page's image blob (4-aligned). A
// page kept in an external file of its texture group has data offset 0 and
// no blob.
//
// A page's image is a PNG file ("image", relative to the manifest) or given
// in the manifest ("pixels" with "width" and "height": hex text of the RGBA
// bytes, or {"fill": colour} with the colour as the pixel word 0xAABBGGRR).
// It is stored as "png" (an image file's bytes as they are, or the pixels
// written as PNG), "fioq" or "2zoq" (encoded here) or "raw" (a 16-byte header
// {"RAW ", width, height, kind 0} and the RGBA bytes).
#include "ChunkRows.h"

#include "Graphics/ImageDecoders.h"
#include "ImageTools.h"

#include <cstring>

namespace datawin {

namespace {

constexpr uint32_t kEntrySize = 28;

struct Page {
    uint32_t flags = 0;
    uint32_t mips = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t groupPage = 0;
    bool external = false;
    std::vector<uint8_t> blob;
    PageImage image; // the decoded pixels
};

PageImage ImageOf(imagetools::Pixels&& decoded) {
    return PageImage{decoded.width, decoded.height, std::move(decoded.rgba)};
}

uint32_t Dimension(json_object* page, const char* key, const std::string& where) {
    const int64_t value = IntegerOr(page, key, 0);
    if (value < 1 || value > 0xFFFF) Fail(where + ": \"" + key + "\" must be 1 to 65535");
    return static_cast<uint32_t>(value);
}

// The pixels given in the manifest.
imagetools::Pixels GivenPixels(json_object* page, json_object* pixels, const std::string& where) {
    imagetools::Pixels image;
    image.width = Dimension(page, "width", where);
    image.height = Dimension(page, "height", where);
    const size_t bytes = size_t{image.width} * image.height * 4;
    if (json_object* fill = Member(pixels, "fill")) {
        const auto colour = static_cast<uint32_t>(Integer(fill, "fill"));
        image.rgba.resize(bytes);
        for (size_t at = 0; at < bytes; at += 4)
            std::memcpy(image.rgba.data() + at, &colour, 4);
        return image;
    }
    if (!json_object_is_type(pixels, json_type_string))
        Fail(where + ": \"pixels\" must be hex text or {\"fill\": colour}");
    const std::string digits = json_object_get_string(pixels);
    if (digits.size() != bytes * 2) Fail(where + ": \"pixels\" must give width x height x 4 bytes in hex");
    image.rgba.reserve(bytes);
    for (size_t d = 0; d < digits.size(); d += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(d, 2);
        const unsigned long byte = std::strtoul(pair.c_str(), &end, 16);
        if (*end != 0) Fail(where + ": \"pixels\" is not hex");
        image.rgba.push_back(static_cast<uint8_t>(byte));
    }
    return image;
}

std::vector<uint8_t> ImageFile(BuildContext& b, json_object* image) {
    const std::string text = b.ReadManifestFile(Text(image, "image"));
    return std::vector<uint8_t>(text.begin(), text.end());
}

void PutWord(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Page ReadPage(BuildContext& b, json_object* page, size_t index) {
    const std::string where = "texture " + std::to_string(index);
    Page p;
    p.flags = static_cast<uint32_t>(IntegerOr(page, "flags", 0));
    p.mips = static_cast<uint32_t>(IntegerOr(page, "mips", 0));
    p.groupPage = static_cast<uint32_t>(IntegerOr(page, "group_page", 0));
    if (FlagOr(page, "external", false)) {
        p.external = true;
        p.width = static_cast<uint32_t>(IntegerOr(page, "width", 0));
        p.height = static_cast<uint32_t>(IntegerOr(page, "height", 0));
        return p;
    }
    json_object* formatMember = Member(page, "format");
    const std::string format = formatMember != nullptr ? Text(formatMember, "format") : "png";
    if (format != "png" && format != "fioq" && format != "2zoq" && format != "raw")
        Fail(where + ": \"format\" must be \"png\", \"fioq\", \"2zoq\" or \"raw\"");
    json_object* image = Member(page, "image");
    json_object* pixels = Member(page, "pixels");
    if ((image == nullptr) == (pixels == nullptr)) Fail(where + " needs one of \"image\" and \"pixels\"");

    imagetools::Pixels decoded;
    if (image != nullptr) {
        std::vector<uint8_t> file = ImageFile(b, image);
        std::string error;
        if (format == "png") {
            // The file is stored as it is; only its size is read.
            if (!imagetools::ReadPngSize(file, &p.width, &p.height))
                Fail(where + ": " + Text(image, "image") + " is not a PNG image");
            // The pixels too, for writers that read frames back (none when
            // the file does not decode).
            if (imagetools::ReadPng(file, &decoded, &error)) p.image = ImageOf(std::move(decoded));
            p.blob = std::move(file);
            return p;
        }
        if (!imagetools::ReadPng(file, &decoded, &error))
            Fail(where + ": " + Text(image, "image") + " is not a PNG image: " + error);
    } else {
        decoded = GivenPixels(page, pixels, where);
    }
    if (decoded.width > 0xFFFF || decoded.height > 0xFFFF) Fail(where + ": the image is too large");
    p.width = decoded.width;
    p.height = decoded.height;
    try {
        if (format == "png") p.blob = imagetools::WritePng(decoded);
        if (format == "fioq") p.blob = imagetools::EncodeFioq(decoded);
        if (format == "2zoq") p.blob = imagetools::EncodeFioqBz2(decoded);
    } catch (const std::exception& error) {
        Fail(where + ": " + error.what());
    }
    if (format == "raw") {
        PutWord(p.blob, kImageMagicRaw);
        PutWord(p.blob, decoded.width);
        PutWord(p.blob, decoded.height);
        PutWord(p.blob, 0); // 32-bit RGBA
        p.blob.insert(p.blob.end(), decoded.rgba.begin(), decoded.rgba.end());
    }
    p.image = ImageOf(std::move(decoded));
    return p;
}

void WriteTextures(BuildContext& b) {
    json_object* textures = Member(b.manifest, "textures");
    if (textures == nullptr) return;
    const size_t count = ArrayLength(textures, "textures");
    std::vector<Page> pages;
    for (size_t i = 0; i < count; ++i)
        pages.push_back(ReadPage(b, json_object_array_get_idx(textures, i), i));
    b.pageImages.clear();
    for (Page& p : pages)
        b.pageImages.push_back(std::move(p.image));

    Writer& out = b.out;
    const uint32_t lengthAt = out.BeginChunk(chunktag::kTXTR);
    out.U32(static_cast<uint32_t>(count));
    const uint32_t table = out.Size();
    out.Zeros(static_cast<uint32_t>(count * 4));
    std::vector<uint32_t> entries;
    for (size_t i = 0; i < count; ++i) {
        const Page& p = pages[i];
        out.Patch32(table + static_cast<uint32_t>(i * 4), out.Size());
        entries.push_back(out.Size());
        out.U32(p.flags);
        out.U32(p.mips);
        out.U32(static_cast<uint32_t>(p.blob.size()));
        out.U32(p.width);
        out.U32(p.height);
        out.U32(p.groupPage);
        out.U32(0); // the data offset, patched when the blob is placed
    }
    for (size_t i = 0; i < count; ++i) {
        if (pages[i].external) continue;
        out.Align4();
        out.Patch32(entries[i] + 24, out.Size());
        out.Bytes(pages[i].blob);
    }
    out.EndChunk(lengthAt);
}

// The format name of a blob's kind, by its first word.
const char* KindName(Reader& r, uint64_t at, uint32_t length) {
    if (length < 4) return "unknown";
    const uint32_t magic = r.U32(at);
    switch (magic) {
    case kImageMagicPng:
        return "png";
    case kImageMagicFioq:
        return "fioq";
    case kImageMagicFioqBz2:
        return "2zoq";
    case kImageMagicRaw:
        return "raw";
    case kImageMagicGif:
        return "gif";
    case kImageMagicDds:
        return "dds";
    case kImageMagicScalable:
        return "scalable";
    default:
        return (magic & 0xFFFFFFu) == kImageMagicJpeg ? "jpeg" : "unknown";
    }
}

json_object* DumpTextures(DumpChunk& c) {
    Reader& r = c.r;
    return DumpRecords(c, "textures", [&](json_object* item, uint64_t entry) {
        if (!r.Has(entry, kEntrySize)) throw std::out_of_range("texture entry past the file");
        Add(item, "flags", Int(r.U32(entry)));
        Add(item, "mips", Int(r.U32(entry + 4)));
        const uint32_t length = r.U32(entry + 8);
        Add(item, "width", Int(r.U32(entry + 12)));
        Add(item, "height", Int(r.U32(entry + 16)));
        Add(item, "group_page", Int(r.U32(entry + 20)));
        const uint32_t data = r.U32(entry + 24);
        if (data == 0) {
            Add(item, "external", json_object_new_boolean(1));
            return;
        }
        if (!r.Has(data, length)) throw std::out_of_range("texture image past the file");
        Add(item, "format", json_object_new_string(KindName(r, data, length)));
        Add(item, "size", Int(length));
    });
}

} // namespace

const ChunkRow kTexturesRow{chunktag::kTXTR, &WriteTextures, &DumpTextures};

} // namespace datawin
