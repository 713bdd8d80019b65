// The atlas text reader: pages, each a name line, header lines and its
// regions, pages separated by blank lines.
#include "Libraries/Skeleton/Skeleton.h"

#include <cstdlib>
#include <string_view>

namespace skel {

namespace {

// Strips spaces, tabs and carriage returns from both ends. The carriage return matters because
// lines are split at '\n' alone, so a CRLF file would otherwise leave '\r' on names and values.
// The view returned shares the caller's memory.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Up to four comma-separated integers; the count read.
int ReadInts(std::string_view value, int* out, int max) {
    // Returns how many numbers were stored, or -1 when a part has no number. Callers compare
    // against the exact count they need, so too few values and bad text fail the same way. "10,
    // 20" with max 2 gives 2; "10" gives 1; "10,x" gives -1. Values beyond max are ignored.
    int n = 0;
    while (n < max) {
        value = Trim(value);
        if (value.empty()) break;
        size_t comma = value.find(',');
        std::string part(Trim(value.substr(0, comma)));
        char* end = nullptr;
        long v = std::strtol(part.c_str(), &end, 10);
        if (end == part.c_str()) return -1;
        // The clamp to plus or minus 16777216 keeps the narrowing to int exact, lets two values be
        // added without overflow, and stays in the range where a float holds whole numbers
        // exactly.
        if (v > 1 << 24) v = 1 << 24;
        if (v < -(1 << 24)) v = -(1 << 24);
        out[n++] = static_cast<int>(v);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return n;
}

// A value without a comma fills both outputs, so a single filter name serves for both minFilter
// and magFilter.
void SplitPair(std::string_view value, std::string& first, std::string& second) {
    size_t comma = value.find(',');
    first = std::string(Trim(value.substr(0, comma)));
    second = comma == std::string_view::npos ? first : std::string(Trim(value.substr(comma + 1)));
}

} // namespace

// One pass over the lines, with page and region as the state: no page means the next name opens a
// page, a page means the next name opens a region, and an open region receives the keys. Null text
// reads as empty and gives an atlas with no pages. On failure the result is null and the
// half-built atlas is destroyed, which runs its destructor.
std::unique_ptr<Atlas> Atlas::Read(const char* text, size_t length, const std::string& directory,
                                   AtlasTextureLoader* loader, void* rendererObject, std::string* error) {
    auto atlas = std::make_unique<Atlas>();
    atlas->loader = loader;
    atlas->rendererObject = rendererObject;
    std::string_view all(text ? text : "", text ? length : 0);
    AtlasPage* page = nullptr;
    AtlasRegion* region = nullptr;
    bool pageLoaded = false;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    // The page's texture is asked for once its header is read, before the
    // first region divides by its size.
    auto loadPage = [&]() {
        // pageLoaded makes repeated calls harmless: this runs before each region of a page and
        // again at the page's end, but the loader is asked once per page.
        if (!page || pageLoaded) return;
        pageLoaded = true;
        if (loader) loader->Load(*atlas, *page, directory + page->name);
    };
    // Turns the open region's pixel rectangle into texture coordinates and closes it. It runs at
    // the next name, at a blank line and at the end of the text, because the keys may come in any
    // order and the rectangle is complete only then.
    auto finishRegion = [&]() {
        if (!region) return;
        const AtlasPage& p = atlas->pages[region->page];
        // A page without a positive size divides by 1, which avoids a division by zero and leaves
        // the coordinates in pixels.
        float w = p.width > 0 ? static_cast<float>(p.width) : 1.0f;
        float h = p.height > 0 ? static_cast<float>(p.height) : 1.0f;
        region->u = region->x / w;
        region->v = region->y / h;
        // A region turned by 90 degrees occupies height by width pixels on the page, so the two
        // sides swap. On a 256 by 128 page, x 64, y 32, width 32, height 16 gives u2 = 80/256 =
        // 0.3125 and v2 = 64/128 = 0.5; unrotated it gives 0.375 and 0.375.
        if (region->degrees == 90) {
            region->u2 = (region->x + region->height) / w;
            region->v2 = (region->y + region->width) / h;
        } else {
            region->u2 = (region->x + region->width) / w;
            region->v2 = (region->y + region->height) / h;
        }
        // Without a stated original size the region counts as untrimmed, so the packed size is
        // used.
        if (region->originalWidth == 0) region->originalWidth = region->width;
        if (region->originalHeight == 0) region->originalHeight = region->height;
        region = nullptr;
    };

    size_t pos = 0;
    // The test is <= so that empty text, or text ending in a newline, still gets one last empty
    // line. A last line without a newline sets pos to size + 1, which ends the loop.
    while (pos <= all.size()) {
        size_t eol = all.find('\n', pos);
        if (eol == std::string_view::npos) eol = all.size();
        std::string_view line = Trim(all.substr(pos, eol - pos));
        pos = eol + 1;
        // A blank line ends the page. The region is finished first, while the page is still set,
        // and loadPage covers a page that had no regions. Several blank lines in a row do no harm,
        // as both calls then return at once.
        if (line.empty()) {
            finishRegion();
            loadPage();
            page = nullptr;
            if (eol == all.size()) break;
            continue;
        }
        size_t colon = line.find(':');
        // A line without a colon is a name. This also means that a page or region name can't
        // contain a colon, or it would be read as a key.
        if (colon == std::string_view::npos) {
            finishRegion();
            if (!page) {
                atlas->pages.emplace_back();
                page = &atlas->pages.back();
                page->name = std::string(line);
                pageLoaded = false;
            } else {
                // From here on the page header is closed: with region set, later keys go to the
                // region, so "size" changes its meaning from page size to region size.
                loadPage();
                atlas->regions.emplace_back();
                region = &atlas->regions.back();
                region->name = std::string(line);
                region->page = static_cast<int>(atlas->pages.size()) - 1;
                region->atlasPage = page;
            }
            continue;
        }
        if (!page) return fail("atlas: a key before the first page name");
        std::string key(Trim(line.substr(0, colon)));
        std::string_view value = Trim(line.substr(colon + 1));
        int v[4] = {0, 0, 0, 0};
        if (!region) {
            if (key == "size") {
                if (ReadInts(value, v, 2) != 2) return fail("atlas: bad page size");
                page->width = v[0];
                page->height = v[1];
            } else if (key == "format") {
                page->format = std::string(value);
            } else if (key == "filter") {
                SplitPair(value, page->minFilter, page->magFilter);
            } else if (key == "repeat") {
                page->repeat = std::string(value);
            } else if (key == "pma") {
                // Only the exact text "true" turns this on; any other value turns it off.
                page->pma = value == "true";
            }
            continue;
        }
        if (key == "xy") {
            if (ReadInts(value, v, 2) != 2) return fail("atlas: bad xy of " + region->name);
            region->x = v[0], region->y = v[1];
        } else if (key == "size") {
            if (ReadInts(value, v, 2) != 2) return fail("atlas: bad size of " + region->name);
            region->width = v[0], region->height = v[1];
        } else if (key == "bounds") {
            if (ReadInts(value, v, 4) != 4) return fail("atlas: bad bounds of " + region->name);
            region->x = v[0], region->y = v[1], region->width = v[2], region->height = v[3];
        } else if (key == "orig") {
            if (ReadInts(value, v, 2) != 2) return fail("atlas: bad orig of " + region->name);
            region->originalWidth = v[0], region->originalHeight = v[1];
        } else if (key == "offset") {
            if (ReadInts(value, v, 2) != 2) return fail("atlas: bad offset of " + region->name);
            region->offsetX = static_cast<float>(v[0]), region->offsetY = static_cast<float>(v[1]);
        } else if (key == "offsets") {
            // Combines "offset" and "orig" in one line: the two offsets first, then the original
            // width and height.
            if (ReadInts(value, v, 4) != 4) return fail("atlas: bad offsets of " + region->name);
            region->offsetX = static_cast<float>(v[0]), region->offsetY = static_cast<float>(v[1]);
            region->originalWidth = v[2], region->originalHeight = v[3];
        } else if (key == "rotate") {
            if (value == "true")
                region->degrees = 90;
            else if (value == "false")
                region->degrees = 0;
            else if (ReadInts(value, v, 1) == 1)
                region->degrees = v[0] == 90 ? 90 : 0;
        } else if (key == "index") {
            if (ReadInts(value, v, 1) == 1) region->index = v[0];
        }
    }
    finishRegion();
    loadPage();
    return atlas;
}

// The loader is a plain pointer that the atlas doesn't own, so it has to outlive the atlas.
Atlas::~Atlas() {
    if (!loader) return;
    for (AtlasPage& page : pages)
        loader->Unload(*this, page);
}

// A linear search that returns the first region of that name, so later duplicates are not
// reachable here. The pointer refers into the atlas and is good only as long as the atlas is.
const AtlasRegion* Atlas::FindRegion(const std::string& name) const {
    for (const AtlasRegion& r : regions)
        if (r.name == name) return &r;
    return nullptr;
}

} // namespace skel
