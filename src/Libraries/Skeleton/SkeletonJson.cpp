// The skeleton JSON reader (layout in README.md). Every index the text
// gives (parents, bones of weighted vertices, triangle corners, draw order
// offsets) is checked, so a hostile text gives an error, never a skeleton
// that reads out of bounds.
#include "Libraries/Skeleton/Skeleton.h"

#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace skel {

namespace {

// Carries the reason for a failed read from any depth of the Reader up to ReadSkeletonData, which
// turns it into error_ and a null result. It doesn't leave this translation unit.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Marked noreturn so that checks can be written as one line and a function such as ReadAttachment
// can end in a Fail without a return value.
[[noreturn]] void Fail(const std::string& why) {
    throw ReadError(why);
}

// Gives null for a missing key, a JSON null, a null parent or a parent that isn't an object, so
// lookups can be chained without checks in between. The value is borrowed from the tree and must
// not be released by the caller.
json_object* Get(json_object* o, const char* key) {
    json_object* v = nullptr;
    if (o && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, &v)) return v;
    return nullptr;
}

// The default stands in for a missing key, for a value that isn't a number (a number in quotes
// too) and for infinity or NaN. Later comparisons, such as the key time check, rely on NaN being
// kept out here.
float Float(json_object* o, const char* key, float def) {
    json_object* v = Get(o, key);
    if (!v || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int)))
        return def;
    double d = json_object_get_double(v);
    if (!std::isfinite(d)) return def;
    return static_cast<float>(d);
}

// Fractions are cut off, and a value outside the 32-bit range gives the default instead of
// wrapping.
int Int(json_object* o, const char* key, int def) {
    json_object* v = Get(o, key);
    if (!v || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int)))
        return def;
    int64_t i = json_object_get_int64(v);
    if (i > INT32_MAX || i < INT32_MIN) return def;
    return static_cast<int>(i);
}

// Uses json-c's own conversion to a boolean, so a number other than 0 counts as true. Only a
// missing or null value gives the default.
bool Bool(json_object* o, const char* key, bool def) {
    json_object* v = Get(o, key);
    if (!v) return def;
    return json_object_get_boolean(v) != 0;
}

// The length is passed along, so a string with a zero character inside is kept whole. Values of
// other types give the default and are not converted to text.
std::string String(json_object* o, const char* key, const std::string& def) {
    json_object* v = Get(o, key);
    if (!v || !json_object_is_type(v, json_type_string)) return def;
    return std::string(json_object_get_string(v), json_object_get_string_len(v));
}

// Anything that isn't an array, null included, has length 0, so loops over optional arrays need no
// check of their own.
size_t Length(json_object* array) {
    return array && json_object_is_type(array, json_type_array) ? json_object_array_length(array) : 0;
}

// The array must really be one, unlike for Length; callers get here only with an index below
// Length.
json_object* At(json_object* array, size_t i) {
    return json_object_array_get_idx(array, i);
}

// Null entries and values that aren't finite read as 0, so an array keeps its length and
// positions.
float FloatAt(json_object* array, size_t i) {
    json_object* v = At(array, i);
    double d = v ? json_object_get_double(v) : 0;
    return std::isfinite(d) ? static_cast<float>(d) : 0.0f;
}

// Reads two hex digits at i. Missing digits give 255 and an unknown character counts as 15, so a
// short or damaged color leans to full intensity and is not an error. "80" gives 128.
int HexByte(const std::string& s, size_t i) {
    if (s.size() < i + 2) return 255;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 15;
    };
    return digit(s[i]) * 16 + digit(s[i + 1]);
}

// "ff8000" gives r 1, g 128/255 (about 0.502) and b 0. With hasAlpha and only six digits the alpha
// byte is missing, so it reads as 255 and the color is opaque.
Color ParseColor(const std::string& hex, bool hasAlpha) {
    Color c;
    c.r = HexByte(hex, 0) / 255.0f;
    c.g = HexByte(hex, 2) / 255.0f;
    c.b = HexByte(hex, 4) / 255.0f;
    c.a = hasAlpha ? HexByte(hex, 6) / 255.0f : 1.0f;
    return c;
}

// Calls f with each member's name and value and does nothing for null or for other types, which
// makes whole sections of the text optional. The value may be null when the text says so, and f
// must not change the object while it is being walked.
template <typename F>
void ForEachMember(json_object* o, F&& f) {
    if (!o || !json_object_is_type(o, json_type_object)) return;
    json_object_iterator it = json_object_iter_begin(o), end = json_object_iter_end(o);
    while (!json_object_iter_equal(&it, &end)) {
        f(std::string(json_object_iter_peek_name(&it)), json_object_iter_peek_value(&it));
        json_object_iter_next(&it);
    }
}

// Reads the "curve" of key `key` (to the next key) into the timeline's last
// frame: "stepped", or four control floats per channel.
void ReadCurve(json_object* key, int channels, uint8_t& curve, std::vector<float>& controls) {
    json_object* c = Get(key, "curve");
    curve = 0;
    // The controls are sized and zeroed in all cases, so AddFrame can be handed a full set of
    // values even for a key without a bezier curve.
    controls.assign(static_cast<size_t>(channels) * 4, 0.0f);
    if (!c) return;
    if (json_object_is_type(c, json_type_string)) {
        // Curve is 0 when no usable curve is given, 1 for stepped and 2 for bezier. Other strings
        // leave it at 0.
        if (std::strcmp(json_object_get_string(c), "stepped") == 0) curve = 1;
        return;
    }
    if (!json_object_is_type(c, json_type_array)) return;
    // Two channels need eight values. A shorter list is an error, since zeros in place of the
    // missing values would bend the curve without notice; values beyond the needed ones are
    // ignored.
    if (Length(c) < controls.size()) Fail("a bezier curve needs four values per channel");
    curve = 2;
    for (size_t i = 0; i < controls.size(); ++i)
        controls[i] = FloatAt(c, i);
}

// Readers may run on worker threads: ids come from one atomic counter.
std::atomic<int> g_nextAttachmentId{1};

// Fills one SkeletonData from one parsed text and reports trouble by throwing. It owns neither the
// atlas nor the data, and linked_ gathers meshes over the whole read, so one Reader serves one
// text.
class Reader {
public:
    Reader(const Atlas* atlas, SkeletonData& data) : atlas_(atlas), data_(data) {}

    // The order of the sections matters, whatever their order in the text: slots look up bones,
    // skins look up both, and animations look up bones, slots, skins and events. Moving a section
    // up would make valid names fail as not found.
    void Read(json_object* root) {
        if (!json_object_is_type(root, json_type_object)) Fail("the skeleton text is not an object");
        // A missing "skeleton" object is fine: the lookups below then give their defaults, such as
        // 30 for fps.
        json_object* skeleton = Get(root, "skeleton");
        data_.hash = String(skeleton, "hash", "");
        data_.version = String(skeleton, "spine", "");
        data_.x = Float(skeleton, "x", 0), data_.y = Float(skeleton, "y", 0);
        data_.width = Float(skeleton, "width", 0), data_.height = Float(skeleton, "height", 0);
        data_.fps = Float(skeleton, "fps", 30);
        data_.imagesPath = String(skeleton, "images", "");
        ReadBones(Get(root, "bones"));
        ReadSlots(Get(root, "slots"));
        ReadSkins(Get(root, "skins"));
        ReadEvents(Get(root, "events"));
        ForEachMember(Get(root, "animations"),
                      [&](const std::string& name, json_object* a) { ReadAnimation(name, a); });
    }

private:
    // Bones refer to parents by name, and the name is turned into an index here.
    void ReadBones(json_object* bones) {
        size_t n = Length(bones);
        if (n == 0) Fail("a skeleton needs at least one bone");
        // Sized once before the loop, so the reference taken for each bone stays valid while the
        // others are filled in.
        data_.bones.resize(n);
        for (size_t i = 0; i < n; ++i) {
            json_object* b = At(bones, i);
            BoneData& bd = data_.bones[i];
            bd.index = static_cast<int>(i);
            bd.name = String(b, "name", "");
            if (bd.name.empty()) Fail("a bone without a name");
            std::string parent = String(b, "parent", "");
            if (!parent.empty()) {
                // Only earlier bones are searched, so a parent's index is below its child's and a
                // cycle can't form. A bone that names itself or a later bone fails as not found.
                // If several earlier bones share the name, the last of them is taken.
                for (size_t p = 0; p < i; ++p)
                    if (data_.bones[p].name == parent) bd.parent = static_cast<int>(p);
                // Relies on parent being negative in a fresh BoneData, which is also what the root
                // bone keeps.
                if (bd.parent < 0) Fail("Parent bone not found: " + parent);
            } else if (i != 0) {
                Fail("only the first bone may have no parent: " + bd.name);
            }
            bd.length = Float(b, "length", 0);
            bd.x = Float(b, "x", 0), bd.y = Float(b, "y", 0);
            bd.rotation = Float(b, "rotation", 0);
            bd.scaleX = Float(b, "scaleX", 1), bd.scaleY = Float(b, "scaleY", 1);
            bd.shearX = Float(b, "shearX", 0), bd.shearY = Float(b, "shearY", 0);
            // "normal" and unknown names match no branch and leave inherit as BoneData sets it.
            std::string mode = String(b, "transform", "normal");
            if (mode == "onlyTranslation")
                bd.inherit = Inherit::OnlyTranslation;
            else if (mode == "noRotationOrReflection")
                bd.inherit = Inherit::NoRotationOrReflection;
            else if (mode == "noScale")
                bd.inherit = Inherit::NoScale;
            else if (mode == "noScaleOrReflection")
                bd.inherit = Inherit::NoScaleOrReflection;
            std::string color = String(b, "color", "");
            // Without a color in the text the default of the data type stays in place; the same
            // pattern is used for slots and attachments.
            if (!color.empty()) bd.color = ParseColor(color, true);
        }
    }

    void ReadSlots(json_object* slots) {
        size_t n = Length(slots);
        data_.slots.resize(n);
        for (size_t i = 0; i < n; ++i) {
            json_object* s = At(slots, i);
            SlotData& sd = data_.slots[i];
            sd.index = static_cast<int>(i);
            sd.name = String(s, "name", "");
            if (sd.name.empty()) Fail("a slot without a name");
            std::string bone = String(s, "bone", "");
            // The bone must exist already, so ReadBones has to run first. A slot without a "bone"
            // key goes through the same lookup and the same error.
            sd.bone = data_.FindBoneIndex(bone);
            if (sd.bone < 0) Fail("Slot bone not found: " + bone);
            std::string color = String(s, "color", "");
            if (!color.empty()) sd.color = ParseColor(color, true);
            std::string dark = String(s, "dark", "");
            if (!dark.empty()) {
                // The flag tells a slot with a dark color from one without, as the color alone
                // couldn't. The dark color has six digits and takes alpha 1.
                sd.hasDark = true;
                sd.dark = ParseColor(dark, false);
            }
            // Kept as a name and not checked here, because the skins that hold the attachments are
            // read later.
            sd.attachmentName = String(s, "attachment", "");
            std::string blend = String(s, "blend", "normal");
            if (blend == "additive")
                sd.blend = BlendMode::Additive;
            else if (blend == "multiply")
                sd.blend = BlendMode::Multiply;
            else if (blend == "screen")
                sd.blend = BlendMode::Screen;
        }
    }

    // Reads both skin layouts through one helper, then completes the linked meshes in a second
    // pass.
    void ReadSkins(json_object* skins) {
        auto readSkin = [&](const std::string& name, json_object* attachments, json_object* skinObj) {
            auto skin = std::make_unique<Skin>(name);
            json_object* bones = Get(skinObj, "bones");
            for (size_t i = 0; i < Length(bones); ++i) {
                json_object* b = At(bones, i);
                // A null entry goes to the same error as an unknown bone name, before any text is
                // taken from it.
                int bi = b ? data_.FindBoneIndex(json_object_get_string(b)) : -1;
                if (bi < 0) Fail("Skin bone not found");
                skin->bones.push_back(bi);
            }
            ForEachMember(attachments, [&](const std::string& slotName, json_object* slotMap) {
                int slot = data_.FindSlotIndex(slotName);
                if (slot < 0) Fail("Slot not found: " + slotName);
                ForEachMember(slotMap, [&](const std::string& attName, json_object* a) {
                    std::shared_ptr<Attachment> att = ReadAttachment(a, slot, attName);
                    if (att) skin->SetAttachment(slot, attName, std::move(att));
                });
            });
            // A plain pointer to the skin, taken before the move below. The move hands over
            // ownership but leaves the Skin object where it is, so the pointer stays good.
            if (name == "default") data_.defaultSkin = skin.get();
            data_.skins.push_back(std::move(skin));
        };
        if (skins && json_object_is_type(skins, json_type_array)) {
            for (size_t i = 0; i < Length(skins); ++i) {
                json_object* s = At(skins, i);
                std::string name = String(s, "name", "");
                if (name.empty()) Fail("a skin without a name");
                readSkin(name, Get(s, "attachments"), s);
            }
        } else {
            // The older layout: an object of skins by name.
            ForEachMember(skins,
                          [&](const std::string& name, json_object* s) { readSkin(name, s, nullptr); });
        }
        // Linked meshes take their parent's geometry once every skin is read.
        for (const Linked& l : linked_) {
            // A link without a skin name looks in the default skin; if there is none, that is an
            // error as well.
            Skin* skin = l.skin.empty() ? data_.defaultSkin : data_.FindSkin(l.skin);
            if (!skin) Fail("Skin not found: " + l.skin);
            Attachment* parent = skin->GetAttachment(l.slot, l.parent);
            // The type check is what makes the static_cast below valid: an attachment of that name
            // could also be a region or a point.
            if (!parent || parent->type != AttachmentType::Mesh) Fail("Parent mesh not found: " + l.parent);
            auto* p = static_cast<MeshAttachment*>(parent);
            MeshAttachment* m = l.mesh;
            // The geometry is copied, so parent and linked mesh can each have their own region and
            // color. Keep this list in step with what ReadAttachment fills in for a plain mesh.
            m->bones = p->bones, m->vertices = p->vertices, m->worldVerticesLength = p->worldVerticesLength;
            m->regionUVs = p->regionUVs, m->triangles = p->triangles, m->hullLength = p->hullLength;
            m->edges = p->edges;
            // Takes the parent's timelineAttachment and not the parent itself, so a parent that
            // already points elsewhere passes that target on.
            if (l.inheritDeform) m->timelineAttachment = p->timelineAttachment;
            // Needed here because ReadAttachment returned early for linked meshes, before its own
            // UpdateRegion call; it has to follow the copying of regionUVs.
            m->UpdateRegion();
        }
    }

    // verticesLength is the vertex count times two. It is compared with the length of the array to
    // tell the two layouts apart.
    void ReadVertices(json_object* a, VertexAttachment& va, int verticesLength) {
        json_object* v = Get(a, "vertices");
        size_t n = Length(v);
        va.worldVerticesLength = verticesLength;
        // Plain x, y pairs. A weighted vertex with at least one bone takes five numbers or more
        // against two here, so such lists can't match by length. va.bones stays empty in this
        // case, and readDeform uses that as the mark of an unweighted attachment.
        if (static_cast<int>(n) == verticesLength) {
            va.vertices.resize(n);
            for (size_t i = 0; i < n; ++i)
                va.vertices[i] = FloatAt(v, i);
            return;
        }
        // Weighted: per vertex a bone count, then index x y weight per bone.
        int vertexCount = verticesLength / 2;
        size_t i = 0;
        for (int vi = 0; vi < vertexCount; ++vi) {
            if (i >= n) Fail("weighted vertices end early: " + va.name);
            // The numbers 2, 0, 10, 5, 0.75, 1, -3, 2, 0.25 describe one vertex on two bones:
            // bones gets 2, 0, 1 and vertices gets 10, 5, 0.75, -3, 2, 0.25.
            int boneCount = static_cast<int>(FloatAt(v, i++));
            // Checks the whole group before the inner loop, which therefore reads its four numbers
            // per bone without further length tests.
            if (boneCount < 0 || i + static_cast<size_t>(boneCount) * 4 > n)
                Fail("bad weighted vertex: " + va.name);
            va.bones.push_back(boneCount);
            for (int b = 0; b < boneCount; ++b) {
                int bone = static_cast<int>(FloatAt(v, i));
                // Bone numbers in the text are positions in the bone list, so the list has to be
                // complete by now.
                if (bone < 0 || bone >= static_cast<int>(data_.bones.size()))
                    Fail("bad vertex bone: " + va.name);
                va.bones.push_back(bone);
                va.vertices.push_back(FloatAt(v, i + 1));
                va.vertices.push_back(FloatAt(v, i + 2));
                va.vertices.push_back(FloatAt(v, i + 3));
                i += 4;
            }
        }
    }

    // Without an atlas, attachments are read with no region, and the result is null. With an
    // atlas, a region that can't be found is an error, so null doesn't mean "missing" to the
    // caller.
    const AtlasRegion* FindRegion(const std::string& path) {
        if (!atlas_) return nullptr;
        const AtlasRegion* r = atlas_->FindRegion(path);
        if (!r) Fail("Region not found: " + path);
        return r;
    }

    // Builds one attachment of the given slot. The key is its name inside the skin and stands in
    // for a missing "name", which in turn stands in for a missing "path". Readers of vertices go
    // through ReadVertices; linked meshes are only noted in linked_ and completed by ReadSkins.
    std::shared_ptr<Attachment> ReadAttachment(json_object* a, int slot, const std::string& key) {
        std::string name = String(a, "name", key);
        std::string type = String(a, "type", "region");
        if (type == "region") {
            auto r = std::make_shared<RegionAttachment>(name);
            r->path = String(a, "path", name);
            r->x = Float(a, "x", 0), r->y = Float(a, "y", 0);
            r->scaleX = Float(a, "scaleX", 1), r->scaleY = Float(a, "scaleY", 1);
            r->rotation = Float(a, "rotation", 0);
            r->width = Float(a, "width", 32), r->height = Float(a, "height", 32);
            std::string color = String(a, "color", "");
            if (!color.empty()) r->color = ParseColor(color, true);
            // The region is set before UpdateRegion, which works from the fields filled in above,
            // so this block has to come last.
            r->region = FindRegion(r->path);
            r->UpdateRegion();
            return r;
        }
        if (type == "mesh" || type == "linkedmesh") {
            auto m = std::make_shared<MeshAttachment>(name);
            // Post-increment on the atomic is a single step, so two readers on different threads
            // can't draw the same number.
            m->id = g_nextAttachmentId++;
            m->path = String(a, "path", name);
            std::string color = String(a, "color", "");
            if (!color.empty()) m->color = ParseColor(color, true);
            m->width = Float(a, "width", 0), m->height = Float(a, "height", 0);
            m->region = FindRegion(m->path);
            std::string parent = String(a, "parent", "");
            // A "mesh" with a parent is treated as linked too, so the type name alone doesn't
            // decide.
            if (type == "linkedmesh" || !parent.empty()) {
                if (parent.empty()) Fail("a linked mesh without parent: " + name);
                // Returned without any geometry for now. The entry keeps a shared pointer to the
                // mesh, so the plain pointer in it stays valid even if a later attachment of the
                // same slot and name takes its place in the skin.
                linked_.push_back({m.get(), String(a, "skin", ""), slot, parent, Bool(a, "deform", true), m});
                return m;
            }
            json_object* uvs = Get(a, "uvs");
            size_t uvCount = Length(uvs);
            // Two numbers per vertex, and at most 65536 vertices so that the highest vertex
            // number, 65535, fits the 16-bit triangle indices.
            if (uvCount % 2 != 0 || uvCount > 2 * 65536) Fail("bad mesh uvs: " + name);
            m->regionUVs.resize(uvCount);
            for (size_t i = 0; i < uvCount; ++i)
                m->regionUVs[i] = FloatAt(uvs, i);
            // The uv count sets the number of vertices, so the vertex list is measured against it.
            ReadVertices(a, *m, static_cast<int>(uvCount));
            json_object* tris = Get(a, "triangles");
            size_t tc = Length(tris);
            if (tc % 3 != 0) Fail("bad mesh triangles: " + name);
            m->triangles.resize(tc);
            for (size_t i = 0; i < tc; ++i) {
                int t = static_cast<int>(FloatAt(tris, i));
                // Checked as int, before the narrowing below could turn a wrong number into a
                // valid-looking one. With 4 vertices the corners may be 0 to 3.
                if (t < 0 || t >= static_cast<int>(uvCount / 2))
                    Fail("a mesh triangle names a missing vertex: " + name);
                m->triangles[i] = static_cast<uint16_t>(t);
            }
            // The hull is the mesh's outline: at most every vertex.
            const int hull = Int(a, "hull", 0);
            if (hull < 0 || hull > static_cast<int>(uvCount / 2)) Fail("bad mesh hull: " + name);
            // The text counts hull vertices, while hullLength counts floats: a hull of 4 is stored
            // as 8.
            m->hullLength = hull * 2;
            json_object* edges = Get(a, "edges");
            for (size_t i = 0; i < Length(edges); ++i)
                m->edges.push_back(static_cast<int>(FloatAt(edges, i)));
            // Comes after regionUVs and region are both set, as for linked meshes.
            m->UpdateRegion();
            return m;
        }
        // These three kinds carry vertices but no uvs, so the text must state the vertex count
        // itself.
        if (type == "boundingbox" || type == "clipping" || type == "path") {
            int vertexCount = Int(a, "vertexCount", 0);
            // The limit also keeps vertexCount * 2 below from overflowing.
            if (vertexCount < 0 || vertexCount > 65536) Fail("bad vertex count: " + name);
            std::shared_ptr<VertexAttachment> va;
            if (type == "boundingbox") {
                auto b = std::make_shared<BoundingBoxAttachment>(name);
                std::string color = String(a, "color", "");
                if (!color.empty()) b->color = ParseColor(color, true);
                va = b;
            } else if (type == "clipping") {
                auto c = std::make_shared<ClippingAttachment>(name);
                std::string end = String(a, "end", "");
                // An end slot is optional, but one that is named must exist. The lookup works
                // because the slots are read before the skins.
                if (!end.empty()) {
                    c->endSlot = data_.FindSlotIndex(end);
                    if (c->endSlot < 0) Fail("Clipping end slot not found: " + end);
                }
                std::string color = String(a, "color", "");
                if (!color.empty()) c->color = ParseColor(color, true);
                va = c;
            } else {
                auto p = std::make_shared<PathAttachment>(name);
                p->closed = Bool(a, "closed", false);
                p->constantSpeed = Bool(a, "constantSpeed", true);
                json_object* lengths = Get(a, "lengths");
                for (size_t i = 0; i < Length(lengths); ++i)
                    p->lengths.push_back(FloatAt(lengths, i));
                va = p;
            }
            // Shared by the three kinds once their own fields are set; va points to the same
            // object as b, c or p.
            va->id = g_nextAttachmentId++;
            ReadVertices(a, *va, vertexCount * 2);
            return va;
        }
        if (type == "point") {
            auto p = std::make_shared<PointAttachment>(name);
            p->x = Float(a, "x", 0), p->y = Float(a, "y", 0), p->rotation = Float(a, "rotation", 0);
            return p;
        }
        // An unknown type stops the whole read. Fail doesn't return, so no value is needed after
        // it.
        Fail("Unknown attachment type: " + type);
    }

    // The values read here are the defaults for event keys in animations, which may override them
    // one by one.
    void ReadEvents(json_object* events) {
        ForEachMember(events, [&](const std::string& name, json_object* e) {
            // Each event is allocated on its own, so the pointers that animation events keep to it
            // stay valid while the list grows.
            auto ed = std::make_unique<EventData>();
            ed->name = name;
            ed->intValue = Int(e, "int", 0);
            ed->floatValue = Float(e, "float", 0);
            ed->stringValue = String(e, "string", "");
            ed->audioPath = String(e, "audio", "");
            ed->volume = Float(e, "volume", 1), ed->balance = Float(e, "balance", 0);
            data_.events.push_back(std::move(ed));
        });
    }

    // Keys of a curve timeline: each with "time" and the channels' values.
    template <typename T>
    std::unique_ptr<T> ReadCurveKeys(std::unique_ptr<T> t, json_object* keys,
                                     std::initializer_list<std::pair<const char*, float>> channels,
                                     const char* altFirst = nullptr) {
        // Takes the empty timeline, adds one frame per key and hands it back. The order of
        // channels fixes the order of values in each frame and must match the channel count the
        // timeline was made with.
        size_t n = Length(keys);
        std::vector<float> v(channels.size());
        std::vector<float> controls;
        for (size_t i = 0; i < n; ++i) {
            json_object* k = At(keys, i);
            size_t c = 0;
            for (const auto& [key, def] : channels) {
                float d = def;
                // Lets the first channel go by a second name. With altFirst "angle", a key
                // {"angle": 30} makes 30 the default for "value" and so the result; if both are
                // present, "value" wins.
                if (c == 0 && altFirst) d = Float(k, altFirst, d);
                v[c++] = Float(k, key, d);
            }
            uint8_t curve = 0;
            // The buffers v and controls are reused from key to key; ReadCurve resets controls
            // each time, so nothing carries over from the key before.
            ReadCurve(k, static_cast<int>(channels.size()), curve, controls);
            t->AddFrame(Float(k, "time", 0), v.data(), curve, controls.data());
        }
        return t;
    }

    // Equal times are allowed, only a step back is an error. An empty timeline or a single key
    // passes.
    void CheckFrames(const Timeline& t, const std::string& what) {
        for (size_t i = 1; i < t.frames.size(); ++i)
            if (t.frames[i] < t.frames[i - 1]) Fail("key times go backwards in " + what);
    }

    // Builds the animation's timelines by section, checks and finishes them together at the end,
    // and only then adds the animation to the data. Names are resolved to indices or pointers
    // here, and an unknown bone, slot, skin or event stops the read.
    void ReadAnimation(const std::string& name, json_object* map) {
        auto anim = std::make_unique<Animation>();
        anim->name = name;
        auto& timelines = anim->timelines;

        ForEachMember(Get(map, "slots"), [&](const std::string& slotName, json_object* slotMap) {
            int slot = data_.FindSlotIndex(slotName);
            if (slot < 0) Fail("Slot not found: " + slotName);
            ForEachMember(slotMap, [&](const std::string& tname, json_object* keys) {
                size_t n = Length(keys);
                // An empty key list makes no timeline, so the ones that are made have at least one
                // frame.
                if (n == 0) return;
                if (tname == "attachment") {
                    auto t = std::make_unique<AttachmentTimeline>(static_cast<int>(n), slot);
                    for (size_t i = 0; i < n; ++i) {
                        json_object* k = At(keys, i);
                        // Times and names are added in pairs, so the same position in both lists
                        // belongs to one key.
                        t->frames.push_back(Float(k, "time", 0));
                        t->names.push_back(String(k, "name", ""));
                    }
                    timelines.push_back(std::move(t));
                } else if (tname == "rgba" || tname == "color") {
                    auto t = std::make_unique<ColorTimeline>(static_cast<int>(n), slot);
                    std::vector<float> controls;
                    for (size_t i = 0; i < n; ++i) {
                        json_object* k = At(keys, i);
                        // A key without a color counts as opaque white. The four channels come
                        // from one hex text but share a curve of 16 control values, four for each.
                        Color c = ParseColor(String(k, "color", "ffffffff"), true);
                        float v[4] = {c.r, c.g, c.b, c.a};
                        uint8_t curve = 0;
                        ReadCurve(k, 4, curve, controls);
                        t->AddFrame(Float(k, "time", 0), v, curve, controls.data());
                    }
                    timelines.push_back(std::move(t));
                }
            });
        });

        ForEachMember(Get(map, "bones"), [&](const std::string& boneName, json_object* boneMap) {
            int bone = data_.FindBoneIndex(boneName);
            if (bone < 0) Fail("Bone not found: " + boneName);
            ForEachMember(boneMap, [&](const std::string& tname, json_object* keys) {
                size_t n = Length(keys);
                // Comes before the type check, so an unknown timeline name fails only if it has
                // keys. Slot timelines of other names are passed over instead.
                if (n == 0) return;
                int fc = static_cast<int>(n);
                if (tname == "rotate") {
                    // One channel, "value", with "angle" accepted in its place.
                    timelines.push_back(
                        ReadCurveKeys(std::make_unique<BoneTimeline>(TimelineType::Rotate, fc, 1, bone), keys,
                                      {{"value", 0.0f}}, "angle"));
                } else if (tname == "translate") {
                    timelines.push_back(
                        ReadCurveKeys(std::make_unique<BoneTimeline>(TimelineType::Translate, fc, 2, bone),
                                      keys, {{"x", 0.0f}, {"y", 0.0f}}));
                } else if (tname == "scale") {
                    // Scale rests at 1 where the other kinds rest at 0, so a key that gives only x
                    // leaves y unscaled.
                    timelines.push_back(
                        ReadCurveKeys(std::make_unique<BoneTimeline>(TimelineType::Scale, fc, 2, bone), keys,
                                      {{"x", 1.0f}, {"y", 1.0f}}));
                } else if (tname == "shear") {
                    timelines.push_back(
                        ReadCurveKeys(std::make_unique<BoneTimeline>(TimelineType::Shear, fc, 2, bone), keys,
                                      {{"x", 0.0f}, {"y", 0.0f}}));
                } else {
                    Fail("Invalid timeline type for a bone: " + tname);
                }
            });
        });

        // Deform keys: "deform" {skin {slot {attachment [keys]}}}, or
        // "attachments" {skin {slot {attachment {"deform" [keys]}}}}.
        auto readDeform = [&](const std::string& skinName, const std::string& slotName,
                              const std::string& attName, json_object* keys) {
            Skin* skin = data_.FindSkin(skinName);
            if (!skin) Fail("Skin not found: " + skinName);
            int slot = data_.FindSlotIndex(slotName);
            if (slot < 0) Fail("Slot not found: " + slotName);
            Attachment* att = skin->GetAttachment(slot, attName);
            // Rules out the kinds without vertices. The others that ReadAttachment makes are
            // VertexAttachments, which the cast below depends on.
            if (!att || att->type == AttachmentType::Region || att->type == AttachmentType::Point)
                Fail("Deform attachment not found: " + attName);
            auto* va = static_cast<VertexAttachment*>(att);
            bool weighted = !va->bones.empty();
            // Weighted vertices are stored as x, y, weight, and only x and y can move: 6 stored
            // floats are two bone entries and give a deform length of 4. Unweighted ones have just
            // x, y pairs, so the length is used as it is. Linked meshes have their geometry by
            // now, since the skins are complete.
            size_t deformLength = weighted ? va->vertices.size() / 3 * 2 : va->vertices.size();
            size_t n = Length(keys);
            if (n == 0) return;
            auto t = std::make_unique<DeformTimeline>(static_cast<int>(n), slot, va);
            std::vector<float> controls;
            for (size_t i = 0; i < n; ++i) {
                json_object* k = At(keys, i);
                // Starts from zeros so that a key may list only the part that moves. With "offset"
                // 4 and two values, entries 4 and 5 are set and the rest keep their place.
                std::vector<float> deform(deformLength, 0.0f);
                json_object* verts = Get(k, "vertices");
                int start = Int(k, "offset", 0);
                size_t count = Length(verts);
                // The sign is tested first, because a negative start would turn into a huge number
                // in the cast.
                if (start < 0 || static_cast<size_t>(start) + count > deformLength)
                    Fail("deform keys beyond the attachment: " + attName);
                for (size_t v = 0; v < count; ++v)
                    deform[start + v] = FloatAt(verts, v);
                // Unweighted deforms are stored as final positions: a vertex at 10 moved by 2
                // becomes 12. Weighted ones stay as offsets. Code that uses the timeline has to
                // make the same distinction.
                if (!weighted)
                    for (size_t v = 0; v < deformLength; ++v)
                        deform[v] += va->vertices[v];
                uint8_t curve = 0;
                ReadCurve(k, 1, curve, controls);
                // The timeline's single channel carries only the time and curve of the key, with a
                // dummy value of 0. The vertices go in a list beside it, one entry per frame, so
                // both must be added together.
                float zero = 0;
                t->AddFrame(Float(k, "time", 0), &zero, curve, controls.data());
                t->vertices.push_back(std::move(deform));
            }
            timelines.push_back(std::move(t));
        };
        ForEachMember(Get(map, "deform"), [&](const std::string& skinName, json_object* skinMap) {
            ForEachMember(skinMap, [&](const std::string& slotName, json_object* slotMap) {
                ForEachMember(slotMap, [&](const std::string& attName, json_object* keys) {
                    readDeform(skinName, slotName, attName, keys);
                });
            });
        });
        ForEachMember(Get(map, "attachments"), [&](const std::string& skinName, json_object* skinMap) {
            ForEachMember(skinMap, [&](const std::string& slotName, json_object* slotMap) {
                ForEachMember(slotMap, [&](const std::string& attName, json_object* attMap) {
                    readDeform(skinName, slotName, attName, Get(attMap, "deform"));
                });
            });
        });

        json_object* drawOrder = Get(map, "drawOrder");
        // Both spellings of the key are accepted, and "drawOrder" is preferred if both are there.
        if (!drawOrder) drawOrder = Get(map, "draworder");
        if (size_t n = Length(drawOrder)) {
            auto t = std::make_unique<DrawOrderTimeline>(static_cast<int>(n));
            int slotCount = static_cast<int>(data_.slots.size());
            for (size_t i = 0; i < n; ++i) {
                json_object* k = At(drawOrder, i);
                t->frames.push_back(Float(k, "time", 0));
                json_object* offsets = Get(k, "offsets");
                // Stays empty for a key without "offsets"; otherwise it ends up with one slot
                // index for each draw position.
                std::vector<int> order;
                if (offsets) {
                    // -1 marks a free position. Moved slots are placed first, then the others fill
                    // the gaps in their old order. With four slots and slot 0 moved by 2, order[2]
                    // is 0, unchanged is 1, 2, 3, and the result is 1, 2, 0, 3.
                    order.assign(slotCount, -1);
                    std::vector<int> unchanged;
                    int original = 0;
                    for (size_t o = 0; o < Length(offsets); ++o) {
                        json_object* off = At(offsets, o);
                        int slot = data_.FindSlotIndex(String(off, "slot", ""));
                        if (slot < 0) Fail("Slot not found in a draw order key");
                        // original only moves forward, so the entries must come in rising slot
                        // order. A slot listed twice is caught here too, as original has already
                        // passed it.
                        if (slot < original) Fail("draw order offsets out of slot order");
                        while (original != slot)
                            unchanged.push_back(original++);
                        int to = original + Int(off, "offset", 0);
                        // The target must lie inside the list and be free: two slots sent to the
                        // same position would lose one of them.
                        if (to < 0 || to >= slotCount || order[to] != -1) Fail("bad draw order offset");
                        order[to] = original++;
                    }
                    while (original < slotCount)
                        unchanged.push_back(original++);
                    // Filled from the back because unchanged is taken from its end, which keeps
                    // the unmoved slots in their original order.
                    for (int s = slotCount - 1; s >= 0; --s)
                        if (order[s] == -1) {
                            if (unchanged.empty()) Fail("bad draw order offsets");
                            order[s] = unchanged.back();
                            unchanged.pop_back();
                        }
                }
                t->drawOrders.push_back(std::move(order));
            }
            timelines.push_back(std::move(t));
        }

        if (size_t n = Length(Get(map, "events"))) {
            json_object* keys = Get(map, "events");
            auto t = std::make_unique<EventTimeline>(static_cast<int>(n));
            for (size_t i = 0; i < n; ++i) {
                json_object* k = At(keys, i);
                std::string en = String(k, "name", "");
                const EventData* ed = data_.FindEvent(en);
                if (!ed) Fail("Event not found: " + en);
                Event e;
                e.data = ed;
                e.time = Float(k, "time", 0);
                // A value missing from the key falls back to the event's own, so a key needs to
                // state only what differs.
                e.intValue = Int(k, "int", ed->intValue);
                e.floatValue = Float(k, "float", ed->floatValue);
                e.stringValue = String(k, "string", ed->stringValue);
                e.volume = Float(k, "volume", ed->volume), e.balance = Float(k, "balance", ed->balance);
                // The time is stored in the event and in frames; the second copy is what the
                // common order check and the duration work on.
                t->frames.push_back(e.time);
                t->events.push_back(std::move(e));
            }
            timelines.push_back(std::move(t));
        }

        float duration = 0;
        for (const auto& t : timelines) {
            // The order check is done here once for all kinds of timeline, and before Finish, so
            // Finish sees only frames in rising or equal time order.
            CheckFrames(*t, name);
            t->Finish();
            // The longest timeline sets the animation's length; an animation without timelines has
            // length 0.
            duration = std::max(duration, t->Duration());
        }
        anim->duration = duration;
        data_.animations.push_back(std::move(anim));
    }

    // A linked mesh waiting for its parent's geometry, with the slot and the names needed to find
    // that parent once the skins are read.
    struct Linked {
        MeshAttachment* mesh;
        std::string skin;
        int slot;
        std::string parent;
        bool inheritDeform;
        // Owns a share of the same object that mesh points to, so the entry doesn't depend on the
        // skin keeping it.
        std::shared_ptr<MeshAttachment> keep;
    };

    // May be null, in which case attachments get no region.
    const Atlas* atlas_;
    SkeletonData& data_;
    std::vector<Linked> linked_;
};

} // namespace

// Returns the finished data, or null with the reason in error_. error_ is cleared first, so after
// a success it doesn't show an earlier failure.
std::unique_ptr<SkeletonData> SkeletonJson::ReadSkeletonData(const char* text, size_t length) {
    error_.clear();
    if (!text || length == 0) {
        error_ = "Invalid skeleton JSON: empty text";
        return nullptr;
    }
    // The nesting depth is limited to 64, so deeply nested text is refused by the parser instead
    // of using up memory.
    json_tokener* tok = json_tokener_new_ex(64);
    if (!tok) {
        error_ = "Out of memory";
        return nullptr;
    }
    // json-c takes the length as an int; the cap keeps the cast below from giving a negative
    // number.
    size_t chunk = std::min<size_t>(length, INT32_MAX);
    json_object* root = json_tokener_parse_ex(tok, text, static_cast<int>(chunk));
    if (!root) {
        // The error code has to be read before the tokener is freed. The "continue" code means
        // that the parser was still waiting for more input, so it gets a clearer message than
        // json-c's own.
        json_tokener_error err = json_tokener_get_error(tok);
        error_ = std::string("Invalid skeleton JSON: ") +
                 (err == json_tokener_continue ? "the text ends early" : json_tokener_error_desc(err));
        json_tokener_free(tok);
        return nullptr;
    }
    // The parsed tree has its own reference and doesn't need the tokener any longer.
    json_tokener_free(tok);
    auto data = std::make_unique<SkeletonData>();
    try {
        Reader(atlas_, *data).Read(root);
    } catch (const ReadError& e) {
        error_ = e.what();
        // Drops the partly filled data, so a caller gets a complete skeleton or none.
        data.reset();
    }
    // Reached after success and after a ReadError alike. The tree can go now because the data
    // holds copies of its strings and numbers, not pointers into it.
    json_object_put(root);
    return data;
}

} // namespace skel
